"""`make install` puts the package beside the program, importable from the
prefix as the README says."""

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
            subprocess.run([cmake, "--install", os.environ["PEVORA_BUILD_DIR"], "--prefix", prefix],
                           check=True, stdout=subprocess.DEVNULL)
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


if __name__ == "__main__":
    unittest.main()
