"""The notebook of examples/python runs through Jupyter's own runner, every
cell without an error, and shows what a notebook user looks at: the Result
as a table, the sweep, and the pictures."""

import os
import unittest

import support

NOTEBOOK = support.source_path("examples", "python", "tour.ipynb")


def missing():
    """What the notebook's run lacks, in words, or None."""
    for module, package in (("nbformat", "python3-nbformat"), ("nbclient", "python3-nbconvert"),
                            ("ipykernel", "python3-ipykernel"), ("xarray", "python3-xarray"),
                            ("matplotlib", "python3-matplotlib"), ("scipy", "python3-scipy")):
        try:
            __import__(module)
        except ImportError:
            return "%s is not installed (Debian: %s)" % (module, package)
    return None


class NotebookTest(unittest.TestCase):
    def test_the_tour_runs(self):
        lacking = missing()
        if lacking:
            self.skipTest("the notebook cannot run: " + lacking)
        import nbclient
        import nbformat
        notebook = nbformat.read(NOTEBOOK, as_version=4)
        os.environ["PYDEVD_DISABLE_FILE_VALIDATION"] = "1"  # the kernel's debugger's note
        # Raises CellExecutionError, naming the cell, on any cell's error.
        nbclient.NotebookClient(notebook, timeout=300, kernel_name="python3",
                                resources={"metadata": {"path": os.path.dirname(NOTEBOOK)}}
                                ).execute()
        outputs = [o for cell in notebook.cells if cell.cell_type == "code"
                   for o in cell.outputs]
        self.assertFalse([o for o in outputs if o.output_type == "error"])
        shown = [o.get("data", {}) for o in outputs if o.output_type == "execute_result"]
        self.assertIn("<caption>pevora.Result</caption>", shown[0]["text/html"])
        self.assertIn("19 nodes", shown[0]["text/html"])
        self.assertTrue(any("case" in d.get("text/html", "") for d in shown))
        self.assertEqual(sum("image/png" in d for d in shown), 2)  # the two pictures


if __name__ == "__main__":
    unittest.main()
