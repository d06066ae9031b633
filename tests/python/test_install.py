"""`make install` puts the package beside the program, importable from the
prefix as the README says, and the HTML manual under share/doc/pevora/html
where the build folder has one (else it says the manual was left out)."""

import os
import shutil
import subprocess
import sys
import tempfile
import unittest


class InstallTest(unittest.TestCase):
    def test_import_from_the_prefix(self):
        cmake = shutil.which("cmake")
        if cmake is None:
            self.skipTest("cmake is not on PATH")
        with tempfile.TemporaryDirectory(prefix="pevora-prefix-") as prefix:
            build = os.environ["PEVORA_BUILD_DIR"]
            installed = subprocess.run([cmake, "--install", build, "--prefix", prefix],
                                       check=True, stdout=subprocess.PIPE).stdout.decode()
            packages = os.path.join(prefix, "lib", "python3", "dist-packages")
            env = dict(os.environ, PYTHONPATH=packages)
            script = ("import pevora, sys; print(pevora.__file__); "
                      "sys.stdout.write(pevora.run(pevora.Deck()).stop)")
            done = subprocess.run([sys.executable, "-c", script], env=env, check=True,
                                  stdout=subprocess.PIPE, cwd=prefix)
            where, stop = done.stdout.decode().splitlines()
            self.assertEqual(where, os.path.join(packages, "pevora", "__init__.py"))
            self.assertEqual(stop, "end time")
            for script_name in ("sweep.py", "fit_diffusivity.py"):
                self.assertTrue(os.path.isfile(os.path.join(
                    prefix, "share", "pevora", "examples", "python", script_name)))
            self.check_manual(os.path.join(build, "doc", "html"),
                              os.path.join(prefix, "share", "doc", "pevora", "html"), installed)

    def check_manual(self, site, html, installed):
        """The site as built, file for file, but for Sphinx's own record of the build."""
        if not os.path.isfile(os.path.join(site, "index.html")):
            self.assertFalse(os.path.exists(html))
            self.assertIn("Left out: the HTML manual", installed)
            return
        def files(top):
            return sorted(os.path.relpath(os.path.join(folder, name), top)
                          for folder, _, names in os.walk(top) for name in names)
        built = [name for name in files(site) if name != ".buildinfo"]
        self.assertEqual(files(html), built)
        self.assertIn("python.html", built)
        self.assertIn(os.path.join("_images", "overview.png"), built)
        self.assertNotIn("Left out", installed)


if __name__ == "__main__":
    unittest.main()
