"""The HTML manual as a reader gets it: built by tools/build-docs into the
build folder, every page's internal links and pictures resolved in the
files, and the start page and the Python page opened in headless Chromium,
where they must render with the theme, show every picture and, on the
Python page, list the package's whole public interface. Screenshots of both
pages are left in BUILD/tests/docs for a person to look at.

    site_test.py BUILD

Exit status 77 (skipped) with the reason on the last line where the site
cannot be built here (no Sphinx, MyST or furo), or where Chromium is missing
(after the links were checked).
"""

import html
import html.parser
import json
import os
import pathlib
import shutil
import signal
import struct
import subprocess
import sys
import tempfile
import urllib.parse
import zlib

SKIPPED = 77
CANNOT_BUILD = 3  # tools/build-docs: what the site needs is missing
SOURCE = os.path.dirname(os.path.dirname(os.path.dirname(os.path.abspath(__file__))))


class Page(html.parser.HTMLParser):
    """A built page's anchors (id and name) and the URLs it refers to, each
    with the tag and attribute that holds it."""

    def __init__(self, path):
        super().__init__(convert_charrefs=True)
        self.anchors = set()
        self.refs = []
        with open(path, encoding="utf-8") as f:
            self.feed(f.read())

    def handle_starttag(self, tag, attrs):
        attrs = dict(attrs)
        for key in ("id", "name"):
            if attrs.get(key):
                self.anchors.add(attrs[key])
        for key in ("href", "src"):
            if attrs.get(key) is not None:
                self.refs.append((tag, key, attrs[key], attrs.get("rel", "")))


def check_links(site):
    """Every relative href and src of every page names a file of the site,
    and its #fragment an anchor of that page; nothing is loaded from outside
    (a link to another site is only a link)."""
    pages, faults = {}, []
    for folder, _, files in os.walk(site):
        for name in files:
            if name.endswith(".html"):
                path = os.path.join(folder, name)
                pages[os.path.realpath(path)] = Page(path)
    for path, page in sorted(pages.items()):
        where = os.path.relpath(path, site)
        for tag, key, ref, rel in page.refs:
            url = urllib.parse.urlsplit(ref)
            if url.scheme or url.netloc:
                loads = key == "src" or (tag == "link" and "stylesheet" in rel.split())
                if loads:
                    faults.append("%s: <%s %s=%r> loads from outside the site" % (where, tag, key, ref))
                continue
            target = path
            if url.path:
                target = os.path.realpath(os.path.join(os.path.dirname(path),
                                                       urllib.parse.unquote(url.path)))
                if not target.startswith(os.path.realpath(site) + os.sep):
                    faults.append("%s: %s=%r points outside the site" % (where, key, ref))
                    continue
                if os.path.isdir(target):
                    target = os.path.join(target, "index.html")
                if not os.path.isfile(target):
                    faults.append("%s: %s=%r: no such file" % (where, key, ref))
                    continue
            fragment = urllib.parse.unquote(url.fragment)
            if fragment and target in pages and fragment not in pages[target].anchors:
                faults.append("%s: %s=%r: no anchor %r there" % (where, key, ref, fragment))
            if tag == "img" and not is_picture(target):
                faults.append("%s: <img src=%r> is not a whole PNG, JPEG or SVG picture" % (where, ref))
    return len(pages), list(dict.fromkeys(faults))


PNG_SIGNATURE = b"\x89PNG\r\n\x1a\n"


def is_picture(path):
    """A PNG that decodes whole, or a JPEG or SVG by its first bytes."""
    with open(path, "rb") as f:
        data = f.read()
    if data.startswith(PNG_SIGNATURE):
        return png_decodes(data)
    return data.startswith(b"\xff\xd8\xff") or b"<svg" in data[:256]


def png_decodes(data):
    """Every chunk whole with its CRC, up to IEND, and the image data inflating
    to exactly the rows its header promises (8-bit samples, not interlaced)."""
    at, chunks = len(PNG_SIGNATURE), {}
    idat = b""
    while at + 12 <= len(data):
        length, kind = struct.unpack(">I4s", data[at:at + 8])
        body = data[at + 8:at + 8 + length]
        crc = data[at + 8 + length:at + 12 + length]
        if len(body) != length or len(crc) != 4 or \
                struct.unpack(">I", crc)[0] != zlib.crc32(kind + body):
            return False
        chunks.setdefault(kind, body)
        if kind == b"IDAT":
            idat += body
        at += 12 + length
        if kind == b"IEND":
            break
    header = chunks.get(b"IHDR")
    if header is None or b"IEND" not in chunks:
        return False
    width, height, depth, colour, _, _, interlace = struct.unpack(">IIBBBBB", header)
    channels = {0: 1, 2: 3, 3: 1, 4: 2, 6: 4}.get(colour)
    if depth != 8 or interlace != 0 or channels is None:
        return True  # decoded by the browser alone
    try:
        pixels = zlib.decompress(idat)
    except zlib.error:
        return False
    return len(pixels) == height * (1 + width * channels)


def png_size(path):
    with open(path, "rb") as f:
        head = f.read(24)
    if not head.startswith(PNG_SIGNATURE):
        return None
    return struct.unpack(">II", head[16:24])


# Injected into a copy of a page: once the page has loaded, what a reader
# would see is written into the page as JSON, for --dump-dom to carry out.
PROBE = """<script>
window.addEventListener("load", () => {
  const facts = {
    title: document.title,
    h1: Array.from(document.querySelectorAll("h1"), h => {
      const heading = h.cloneNode(true);  // without the link to itself
      heading.querySelectorAll(".headerlink").forEach(a => a.remove());
      return heading.textContent.replace(/\\s+/g, " ").trim();
    }),
    images: Array.from(document.images, i => ({src: i.getAttribute("src"),
                                                 shown: i.complete && i.naturalWidth > 0,
                                                 width: i.naturalWidth, height: i.naturalHeight})),
    themed: getComputedStyle(document.body).getPropertyValue("--color-brand-primary").trim(),
    navigation: Array.from(document.querySelectorAll(".sidebar-tree a"), a => a.getAttribute("href")),
    entries: Array.from(document.querySelectorAll("dt[id]"), d => d.id),
    height: document.documentElement.scrollHeight,
  };
  const out = document.createElement("pre");
  out.id = "pevora-probe";
  out.textContent = JSON.stringify(facts);
  document.body.appendChild(out);
});
</script>"""


class Chromium:
    def __init__(self, program, scratch):
        self.program = program
        self.profile = os.path.join(scratch, "profile")
        self.scratch = scratch

    def run(self, *args):
        command = [self.program, "--headless", "--disable-gpu", "--no-first-run",
                   "--user-data-dir=" + self.profile, "--hide-scrollbars"]
        if os.geteuid() == 0:
            command.append("--no-sandbox")  # its sandbox refuses to run as root
        # A session of its own, so that every process it started goes if it hangs.
        child = subprocess.Popen(command + list(args), stdout=subprocess.PIPE,
                                 stderr=subprocess.PIPE, start_new_session=True)
        try:
            out, err = child.communicate(timeout=120)
        except subprocess.TimeoutExpired:
            os.killpg(child.pid, signal.SIGKILL)
            child.communicate()
            raise AssertionError("chromium %s did not end within 120 s" % " ".join(args))
        if child.returncode != 0:
            raise AssertionError("chromium %s ended with %d:\n%s"
                                 % (" ".join(args), child.returncode, err.decode(errors="replace")))
        return out.decode("utf-8", errors="replace")

    def facts(self, page):
        """What the page shows once loaded: a copy of it beside the scratch
        folder, its URLs still resolved against the site, with PROBE in it."""
        with open(page, encoding="utf-8") as f:
            text = f.read()
        base = '<base href="%s/">' % html.escape(pathlib.Path(os.path.dirname(page)).as_uri())
        text = text.replace("<head>", "<head>" + base, 1).replace("</body>", PROBE + "</body>", 1)
        copy = os.path.join(self.scratch, "probe-" + os.path.basename(page))
        with open(copy, "w", encoding="utf-8") as f:
            f.write(text)
        dom = self.run("--virtual-time-budget=10000", "--dump-dom", file_url(copy))
        start = dom.find('<pre id="pevora-probe">')
        if start < 0:
            raise AssertionError("%s: the page did not finish loading" % os.path.basename(page))
        start += len('<pre id="pevora-probe">')
        return json.loads(html.unescape(dom[start:dom.index("</pre>", start)]))

    def screenshot(self, page, out, size):
        self.run("--window-size=%d,%d" % size, "--screenshot=" + out, file_url(page))
        if png_size(out) != size:
            raise AssertionError("%s: the screenshot is not a %dx%d PNG" % (out, *size))


def file_url(path):
    return pathlib.Path(path).as_uri()


def check_start_page(facts, subjects):
    faults = []
    if "pevora" not in facts["title"]:
        faults.append("index.html: title %r does not name pevora" % facts["title"])
    if facts["h1"] != ["pevora"]:
        faults.append("index.html: headings %r, not the one 'pevora'" % facts["h1"])
    if not facts["themed"]:
        faults.append("index.html: the theme's stylesheet did not apply")
    missing = sorted(set(subjects) - set(facts["navigation"]))
    if missing:
        faults.append("index.html: the navigation lacks %s" % ", ".join(missing))
    if not facts["images"]:
        faults.append("index.html: no picture")
    return faults


def check_python_page(facts, public):
    faults = []
    if facts["h1"] != ["Python"]:
        faults.append("python.html: headings %r, not the one 'Python'" % facts["h1"])
    if not facts["themed"]:
        faults.append("python.html: the theme's stylesheet did not apply")
    missing = ["pevora." + name for name in public if "pevora." + name not in facts["entries"]]
    if missing:
        faults.append("python.html: no entry for %s" % ", ".join(missing))
    return faults


def check_pictures(name, facts):
    return ["%s: picture %s did not load (%dx%d)" % (name, i["src"], i["width"], i["height"])
            for i in facts["images"] if not i["shown"]]


def public_names(build):
    sys.path.insert(0, os.path.join(build, "python"))
    import pevora
    return list(pevora.__all__)


def main():
    build = os.path.abspath(sys.argv[1])
    built = subprocess.run(["bash", os.path.join(SOURCE, "tools", "build-docs"), build],
                           stdout=subprocess.PIPE, stderr=subprocess.STDOUT)
    output = built.stdout.decode(errors="replace")
    if built.returncode == CANNOT_BUILD:
        print(output.strip().splitlines()[-1])
        return SKIPPED
    if built.returncode != 0:
        print(output)
        print("FAILED: tools/build-docs ended with %d" % built.returncode)
        return 1
    site = os.path.join(build, "doc", "html")
    count, faults = check_links(site)
    print("%d pages, their links and pictures checked in the files" % count)

    chromium = shutil.which("chromium")
    if chromium is None:
        for fault in faults:
            print(fault)
        if faults:
            return 1
        print("the pages were built and their links checked but not opened: "
              "Chromium is missing (Debian: chromium)")
        return SKIPPED

    subjects = sorted(name[:-3] + ".html" for name in os.listdir(os.path.join(SOURCE, "doc"))
                      if name.endswith(".md") and name != "index.md")
    shots = os.path.join(build, "tests", "docs")
    os.makedirs(shots, exist_ok=True)
    with tempfile.TemporaryDirectory(prefix="pevora-site-") as scratch:
        browser = Chromium(chromium, scratch)
        start = browser.facts(os.path.join(site, "index.html"))
        faults += check_start_page(start, subjects) + check_pictures("index.html", start)
        api = browser.facts(os.path.join(site, "python.html"))
        faults += check_python_page(api, public_names(build)) + check_pictures("python.html", api)
        for name, size in (("index", (1280, 1000)), ("python", (1280, 1600))):
            out = os.path.join(shots, name + ".png")
            browser.screenshot(os.path.join(site, name + ".html"), out, size)
            print("screenshot: " + out)
    for fault in faults:
        print(fault)
    print("%d faults" % len(faults))
    return 1 if faults else 0


if __name__ == "__main__":
    sys.exit(main())
