"""pevora.check tells what pevora --check tells, as values; a run issues what
changes its result without a word as a DeckWarning, once, and keeps it in
Result.warnings; a DeckError's notes say where the reader met it and the
likely cause."""

import concurrent.futures
import os
import pathlib
import pickle
import subprocess
import tempfile
import traceback
import unittest
import warnings

import pevora
import support

# (name, deck, status, the kinds of the check's warnings, the kinds a run issues)
DECKS = [
    ("clean", pevora.Deck(sources=[(0.5, 1.0)]), 0, [], []),
    # Nine nodes put x = 0.5 on a node; eight put it half-way between two,
    # where rounding leaves it on neither.
    ("source on no node", pevora.Deck(node_count=8, sources=[(0.5, 1.0)]), 1,
     ["acts_on_no_node"], ["acts_on_no_node"]),
    ("ties", pevora.Deck(sources=[(0.45, 1.0)], point_position=0.45, point_decay=50.0), 1,
     ["tie", "tie"], ["tie", "tie"]),
    ("unstable point loss", b"r\n1.0 1.0 0.0 1.0 9\nt\n0.004 1.0 0.0\nn\n0\ns\np\n0.5 600.0\n", 1,
     ["unstable", "blow_up"], ["unstable"]),
    ("unstable to the end time", pevora.Deck(theta=0.0, end_time=0.015), 1,
     ["unstable"], ["unstable"]),
    ("negative time step", pevora.Deck(time_step=-0.01), 1,
     ["negative_time_step", "unstable", "blow_up"], ["negative_time_step", "unstable"]),
    ("NaN profile", pevora.Deck(length=0.0), 1, ["not_a_number"], ["not_a_number"]),
]


def program_check(folder):
    """pevora --check in `folder`: (status, standard output)."""
    done = subprocess.run([support.BINARY, "--check"], cwd=folder, stdin=subprocess.DEVNULL,
                          stdout=subprocess.PIPE, stderr=subprocess.PIPE, timeout=60)
    return done.returncode, done.stdout.decode()


def deck_bytes(deck):
    return deck.text().encode() if isinstance(deck, pevora.Deck) else deck


def quietly(call):
    with warnings.catch_warnings():
        warnings.simplefilter("ignore", pevora.DeckWarning)
        return call()


def runs_warnings(call):
    """What `call` returns, and the warnings it issued, every one recorded."""
    with warnings.catch_warnings(record=True) as issued:
        warnings.simplefilter("always")
        returned = call()
    return returned, issued


class CheckTest(unittest.TestCase):
    def test_check_is_the_programs_check(self):
        for name, deck, status, kinds, _ in DECKS:
            with self.subTest(deck=name), tempfile.TemporaryDirectory() as folder:
                folder = os.path.realpath(folder)
                pathlib.Path(folder, "pevora.dat").write_bytes(deck_bytes(deck))
                checked = pevora.check(pathlib.Path(folder))
                self.assertEqual((checked.status, checked.text), program_check(folder))
                self.assertEqual(str(checked), checked.text)
                self.assertEqual(checked.status, status)
                self.assertEqual([w.kind for w in checked.warnings], kinds)
                self.assertIsNone(checked.error)
                # Given as text, as a Deck or a file, it is the same deck.
                for given in (deck_bytes(deck), pevora.Deck.read(pathlib.Path(folder))):
                    again = pevora.check(given)
                    self.assertEqual(again.warnings, checked.warnings)
                    self.assertEqual(again.forecast, checked.forecast)

    def test_forecast_and_places(self):
        checked = pevora.check(b"rod\n1.0 1.0 0.0 1.0 8\ntime\n0.01 0.5 0.5\nsources\n1\n"
                               b"source\n0.5 1.0\npoint loss\n0 0\n")
        self.assertEqual(checked.forecast, pevora.Forecast(
            steps=50, records=500, bytes=23500, stop="end time", last_time=0.5000000000000002,
            estimate=False))
        self.assertEqual(checked.deck, pevora.Deck(node_count=8, sources=[(0.5, 1.0)]))
        self.assertTrue(checked.stable)
        (warning,) = checked.warnings
        self.assertEqual((warning.line, warning.column, warning.item),
                         (8, None, "source 1 position"))
        self.assertTrue(warning.text.startswith("source 1 at 0.5 (strength 1) acts on no node: "
                                                "half-way between nodes 4"), warning.text)
        blown = pevora.check(DECKS[3][1])
        self.assertEqual((blown.forecast.steps, blown.forecast.stop), (4, "blow-up"))
        self.assertFalse(blown.stable)
        self.assertAlmostEqual(blown.growth, 2.33, places=2)

    def test_a_deck_a_run_fails_on(self):
        cases = [  # (deck, status, the notes of its error, the check's notes)
            (b"h\n1 1 0 1 9\nh\n0.01 0.5 zz\n", 59,
             ["at line 4, column 10, reading theta",
              'found "zz", expected a real number within the double range, such as 0.5, 2 '
              'or 1.0e-3'], []),
            (b"rod values\n1 1 0 1 9\n\ntime values\n0.01 0.5 0.5\n", 59,
             ["at line 4, column 6, reading end_time",
              'found "values", expected a real number within the double range, such as 0.5, 2 '
              'or 1.0e-3',
              'likely cause: line 3, "", was read as header line 2, and line 4, "time values" '
              'as the values of time: line 3 is probably a line too many (a blank line)'],
             ["line_too_many"]),
            (b"h\n1 1 0 1 9\nh\n0.01 0.5 0.5\nh\n1\nh\n0.5 1\nh\n", 24,
             ["at line 10, column 1, reading point_position",
              "found the end of the deck, expected the value of point_position (the point-loss "
              "group, the deck's last, is missing)"], []),
            (pevora.Deck(node_count=60), 161,
             ["at line 2: node_count 60: the grid has 1 to 50 interior nodes"], []),
        ]
        for deck, status, notes, kinds in cases:
            with self.subTest(deck=deck):
                checked = pevora.check(deck)
                self.assertEqual(checked.status, status)
                self.assertEqual(checked.error.__notes__, notes)
                self.assertEqual([n.kind for n in checked.notes], kinds)
                self.assertEqual(checked.error.number, status)
                with self.assertRaises(pevora.RunError) as raised:
                    pevora.run(deck)
                self.assertIs(type(checked.error), type(raised.exception))
                self.assertEqual(str(checked.error), str(raised.exception))

    def test_arguments_it_cannot_take(self):
        with self.assertRaises(TypeError):
            pevora.check(3)
        with self.assertRaises(FileNotFoundError):
            pevora.check(pathlib.Path("/nonexistent/pevora.dat"))
        with self.assertRaises(ValueError):
            pevora.check(pathlib.Path("a\0b"))


class RunWarningTest(unittest.TestCase):
    def test_a_run_issues_what_the_check_warns_of(self):
        for name, deck, _, kinds, issued_kinds in DECKS:
            with self.subTest(deck=name):
                result, issued = runs_warnings(lambda: pevora.run(deck))
                self.assertEqual([w.category for w in issued],
                                 [pevora.DeckWarning] * len(issued_kinds))
                self.assertEqual([w.message.kind for w in issued], issued_kinds)
                self.assertEqual(tuple(w.message.finding for w in issued), result.warnings)
                self.assertEqual({w.filename for w in issued} - {__file__}, set())
                # In the check's words: the run's stop rule ends the unstable
                # warning's, as the check's forecast does.
                checked = [w.text for w in pevora.check(deck).warnings if w.kind in issued_kinds]
                self.assertEqual([str(w.message) for w in issued], checked)

    def test_the_warnings_filter_as_usual(self):
        deck = DECKS[1][1]
        with warnings.catch_warnings():
            warnings.simplefilter("error", pevora.DeckWarning)
            with self.assertRaises(pevora.DeckWarning) as raised:
                pevora.run(deck)
            self.assertEqual(raised.exception.kind, "acts_on_no_node")
            warnings.simplefilter("ignore", pevora.DeckWarning)
            with warnings.catch_warnings(record=True) as issued:
                self.assertEqual(len(pevora.run(deck).warnings), 1)
            self.assertEqual(issued, [])
        with warnings.catch_warnings(record=True) as issued:
            warnings.simplefilter("default")  # once per place and text
            for _ in range(3):
                pevora.run(deck)
        self.assertEqual(len(issued), 1)

    def test_run_many_issues_in_the_caller(self):
        decks = [deck for _, deck, _, _, _ in DECKS]
        expected = [quietly(lambda: pevora.run(deck)).warnings for deck in decks]
        with concurrent.futures.ProcessPoolExecutor(2) as pool:
            for executor in (None, pool):
                with self.subTest(executor=executor):
                    results, issued = runs_warnings(
                        lambda: pevora.run_many(decks, workers=4, executor=executor))
                    self.assertEqual([r.warnings for r in results], expected)
                    self.assertEqual([w.message.finding for w in issued],
                                     [w for found in expected for w in found])
                    self.assertEqual({w.filename for w in issued}, {__file__})

    def test_results_and_warnings_pickle(self):
        result = quietly(lambda: pevora.run(DECKS[2][1]))
        again = pickle.loads(pickle.dumps(result))
        self.assertEqual(again.warnings, result.warnings)
        warning = pickle.loads(pickle.dumps(pevora.DeckWarning(result.warnings[0])))
        self.assertEqual((str(warning), warning.kind), (result.warnings[0].text, "tie"))


class DeckErrorNotesTest(unittest.TestCase):
    def test_notes_in_the_traceback(self):
        text = b"h\n1 1 0 1 9\nh\n0.01 0.5 0.5\nh\n0\nh\nh\n0 O.5\n"
        with tempfile.TemporaryDirectory() as folder:
            path = pathlib.Path(folder, "pevora.dat")
            path.write_bytes(text)
            for deck in (text, path):
                with self.subTest(deck=deck), self.assertRaises(pevora.DeckError) as raised:
                    pevora.run(deck)
                e = raised.exception
                self.assertTrue(str(e).startswith("pevora: severe (59): "), str(e))
                shown = "".join(traceback.format_exception(e))
                self.assertIn(str(e) + "\nat line 9, column 3, reading point_decay\n"
                              'found "O.5", expected a real number', shown)
                self.assertIn('likely cause: "O.5" holds the letter O: a zero meant?\n', shown)
                again = pickle.loads(pickle.dumps(e))
                self.assertEqual((str(again), again.__notes__), (str(e), e.__notes__))


if __name__ == "__main__":
    unittest.main()
