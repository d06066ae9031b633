"""pevora.read: result files into arrays, each value the nearest double to its
seven digits; cut ends left out with a warning; other files refused."""

import os
import pathlib
import tempfile
import unittest
import warnings

import numpy as np

import pevora
import support


def record(time, x, u):
    return (" %s %s %s\r\n" % (time, x, u)).encode("ascii")


class ReadTest(unittest.TestCase):
    def setUp(self):
        self.folder = tempfile.TemporaryDirectory(prefix="pevora-read-")
        self.addCleanup(self.folder.cleanup)

    def file(self, content, name="pevora.out"):
        path = os.path.join(self.folder.name, name)
        with open(path, "wb") as f:
            f.write(content)
        return path

    def assert_values(self, result, out):
        """The Result holds the fields of `out`, converted by float()."""
        fields = support.field_values(out)
        width = result.x.shape[0]
        self.assertTrue(support.same_bits(result.time, fields[::width, 0]))
        self.assertTrue(support.same_bits(result.x, fields[:width, 1]))
        self.assertTrue(support.same_bits(result.u.reshape(-1), fields[:, 2]))

    def test_examples_read_to_their_seven_digits_and_write_back(self):
        for name, _ in support.example_decks():
            path = support.source_path("examples", name.split("/")[0], "expected.out")
            with self.subTest(example=name):
                with open(path, "rb") as f:
                    out = f.read()
                result = pevora.read(pathlib.Path(path))
                self.assert_values(result, out)
                self.assertEqual(result.records(), out)
                self.assertEqual(result.steps, result.time.shape[0])
                self.assertIsNone(result.stop)
                self.assertEqual(result.u.dtype, np.float64)

    def test_every_field_form(self):
        # Three-digit exponents without the letter, the ends of the doubles,
        # the texts without digits, and values that need the exact conversion,
        # between the two ends' zeros.
        zero = " 0.0000000E+00"
        values = [zero, " 0.1000000-100", " 0.4940656-323", " 0.1797693+309", "-0.2225074-307",
                  " 0.1000000E-99", " NaN          ", " Infinity     ", " -Infinity    ",
                  " 0.9999999E+22", "-0.1234567E-30", " 0.3333333E+00", zero]
        x = [zero] + [" 0.%d000000E+00" % (i % 9 + 1) for i in range(1, 12)] + [" 0.1000000E+01"]
        out = b"".join(record(" 0.1000000E-01", x[i], values[i]) for i in range(13))
        result = pevora.read(self.file(out))
        self.assertEqual(result.node_count, 11)
        self.assert_values(result, out)
        self.assertEqual(result.u[0, 2], 5e-324)
        self.assertEqual(result.records(), out)

    def test_steps_below_the_seventh_digit_of_time(self):
        # The time field stays the same from step to step; the positions
        # starting again after the right end tell the steps apart.
        step = b"".join(record(" 0.1000000E+01", x, u) for x, u in
                        [(" 0.0000000E+00", " 0.0000000E+00"), (" 0.5000000E+00", " 0.1000000E+01"),
                         (" 0.1000000E+01", " 0.0000000E+00")])
        result = pevora.read(self.file(step * 4))
        self.assertEqual((result.steps, result.node_count), (4, 1))

    def test_cut_ends_are_left_out_with_a_warning(self):
        with open(support.source_path("examples", "overview", "expected.out"), "rb") as f:
            out = f.read()
        cases = [  # (bytes kept, whole steps left, what the warnings say)
            (len(out) - 20, 49, ["the file ends inside record 550 (27 bytes of 47); that cut "
                                 "record is left out",
                                 "the last 10 records do not make a whole step of 11 records"]),
            (len(out) - 47 * 11, 49, []),
            (len(out) - 47 * 3, 49, ["the last 8 records do not make a whole step of 11"]),
            (47 * 11 + 5, 1, ["the file ends inside record 12 (5 bytes of 47)"]),
        ]
        for size, steps, notes in cases:
            with self.subTest(size=size):
                path = self.file(out[:size])
                with warnings.catch_warnings(record=True) as caught:
                    warnings.simplefilter("always")
                    result = pevora.read(path)
                self.assertEqual(result.steps, steps)
                self.assertEqual(result.records(), out[:47 * 11 * steps])
                self.assertEqual(len(caught), len(notes))
                for w, note in zip(caught, notes):
                    self.assertIn(note, str(w.message))
                    self.assertTrue(str(w.message).startswith(path))

    def test_files_that_are_no_result_files(self):
        with open(support.source_path("examples", "worked", "expected.out"), "rb") as f:
            worked = f.read()
        cases = [  # (content, what the message says)
            (b"", "it is empty"),
            (b"hello\n" * 10, "record 1: it is not laid out as a result record"),
            (worked[:47] + worked[47:94].replace(b"0.8224786E+00", b"0.8224786F+00"),
             "record 2: its value field"),
            (worked + worked.replace(b"0.2500000E+00", b"0.2600000E+00"),
             "record 7: its position differs from that of node 1 of the first step"),
            (worked[:100] + b"xx", "its last 8 bytes are not the start of a record"),
            (worked[:94], "its first step (the records of the first time) holds 2 records"),
        ]
        for content, message in cases:
            with self.subTest(message=message):
                with self.assertRaises(ValueError) as caught:
                    pevora.read(self.file(content))
                self.assertIn(message, str(caught.exception))
                self.assertIn("not a pevora result file", str(caught.exception))

    def test_a_missing_file(self):
        missing = os.path.join(self.folder.name, "none.out")
        with self.assertRaises(FileNotFoundError) as caught:
            pevora.read(missing)
        self.assertEqual(caught.exception.filename, missing)
        self.assertFalse(os.path.exists(missing))

    def test_to_pandas(self):
        result = pevora.read(support.source_path("examples", "worked", "expected.out"))
        frame = result.to_pandas()
        self.assertEqual(frame.shape, (1, 5))
        self.assertEqual(list(frame.columns), [0.0, 0.25, 0.5, 0.75, 1.0])
        self.assertEqual(frame.iloc[0, 1], 0.8224786)
        self.assertEqual(frame.index.name, "time")


if __name__ == "__main__":
    unittest.main()
