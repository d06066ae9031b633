# Sphinx's settings for the HTML manual, built by `make docs` (tools/build-docs)
# into BUILD/doc/html. The pages are the Markdown files beside this one
# (MyST); the manual pages (*.1) stay the commands' reference and are not
# part of the site. The build is offline: no inventory of another project's
# manual is fetched, and every page and picture comes from this tree.
#
# PEVORA_BUILD_DIR names the build folder (default: build beside doc/): its
# python/ folder holds the package with its extension, imported for the
# Python page, and its doc/pictures/ folder the pictures that pevora-plot
# drew for this build.
import builtins
import os
import sys

from docutils import nodes

_here = os.path.dirname(os.path.abspath(__file__))
_build = os.path.abspath(os.environ.get("PEVORA_BUILD_DIR") or os.path.join(_here, "..", "build"))
sys.path.insert(0, os.path.join(_build, "python"))
_pictures = os.path.join(_build, "doc", "pictures")

import pevora  # noqa: E402 - from the build folder

project = "pevora"
release = pevora.__version__
version = release
copyright = "the pevora developers"

extensions = ["myst_parser", "sphinx.ext.autodoc"]
source_suffix = {".md": "markdown"}
root_doc = "index"
exclude_patterns = ["*.1"]
myst_heading_anchors = 3

# Every cross-reference must resolve; the built-in names have no page here
# (no other manual is fetched), so references to them are let be.
nitpicky = True
nitpick_ignore = [(role, name) for name in dir(builtins)
                  for role in ("py:class", "py:exc", "py:obj", "py:func")]

autodoc_member_order = "bysource"
autodoc_typehints = "none"

html_theme = "furo"
html_title = "pevora " + release
html_copy_source = False
html_show_sourcelink = False


def _docstring_as_written(app, what, name, obj, options, lines):
    """The package's docstrings are plain text, laid out for help(): columns
    of names and meanings, indented examples. They are shown as written, in
    a block of fixed width, instead of being read as reStructuredText."""
    if not any(line.strip() for line in lines):
        return
    body = [("   " + line) if line.strip() else "" for line in lines]
    lines[:] = [".. code-block:: text", ""] + body + [""]


def _pictures_from_build(app, doctree):
    """A picture named pictures/NAME in a page is the one this build drew,
    BUILD/doc/pictures/NAME: the pages show what the tools draw, and no
    picture is kept in the tree."""
    page = os.path.dirname(app.env.doc2path(app.env.docname))
    for image in doctree.findall(nodes.image):
        uri = image["uri"]
        if uri.startswith("pictures/"):
            image["uri"] = os.path.relpath(os.path.join(_pictures, uri[len("pictures/"):]), page)


def setup(app):
    app.connect("autodoc-process-docstring", _docstring_as_written)
    # Before the image collector (priority 500) reads the names.
    app.connect("doctree-read", _pictures_from_build, priority=400)
