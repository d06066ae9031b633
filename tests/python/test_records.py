"""Result.records() reads its arrays as numpy lays them out: column-major,
strided, reversed, read-only or byte-swapped arrays, and arrays of another type, give
the records of the same values in the same order."""

import unittest

import numpy as np

import pevora


def spread(a):
    """A view of `a` with every element one apart in a larger array."""
    big = np.full(tuple(2 * n for n in a.shape), np.nan)
    big[tuple(slice(None, None, 2) for _ in a.shape)] = a
    return big[tuple(slice(None, None, 2) for _ in a.shape)]


def read_only(a):
    copy = np.array(a)
    copy.setflags(write=False)
    return copy


class RecordsTest(unittest.TestCase):
    @classmethod
    def setUpClass(cls):
        # Steps and nodes of different counts, so that rows and columns
        # mixed up cannot pass.
        cls.result = pevora.run(pevora.Deck(node_count=4, end_time=0.05,
                                            sources=[(0.5, 2.0)]))
        cls.records = cls.result.records()
        cls.width = cls.result.x.shape[0]
        assert cls.result.time.shape[0] != cls.width

    def step_records(self, steps):
        """The records of the given steps of the result, in that order."""
        size = self.width * 47
        return b"".join(self.records[k * size:(k + 1) * size] for k in steps)

    def records_of(self, time, x, u):
        return pevora.Result(time, x, u, self.result.steps).records()

    def test_array_layouts(self):
        time, x, u = self.result.time, self.result.x, self.result.u
        steps = range(time.shape[0])
        layouts = [
            ("column-major", time, x, np.asfortranarray(u)),
            ("transposed twice", time, x, np.ascontiguousarray(u.T).T),
            ("strided", spread(time), spread(x), spread(u)),
            ("read-only", read_only(time), read_only(x), read_only(u)),
            ("big-endian", time.astype(">f8"), x.astype(">f8"), u.astype(">f8")),
        ]
        for name, t, p, v in layouts:
            with self.subTest(layout=name):
                self.assertEqual(self.records_of(t, p, v), self.records)
        self.assertTrue(layouts[0][3].flags.f_contiguous)
        self.assertFalse(layouts[2][3].flags.c_contiguous)

    def test_views_that_pick_or_reorder_steps(self):
        time, x, u = self.result.time, self.result.x, self.result.u
        n = time.shape[0]
        views = [
            ("reversed", slice(None, None, -1), list(range(n - 1, -1, -1))),
            ("every other", slice(None, None, 2), list(range(0, n, 2))),
            ("a middle run", slice(1, 3), [1, 2]),
        ]
        for name, pick, steps in views:
            with self.subTest(view=name):
                self.assertEqual(self.records_of(time[pick], x, u[pick]),
                                 self.step_records(steps))
        # Reversed positions: each step's records in the reverse order.
        flipped = self.records_of(time, x[::-1], u[:, ::-1])
        per_step = [self.records[i * 47:(i + 1) * 47] for i in range(len(self.records) // 47)]
        expected = b"".join(b"".join(reversed(per_step[k * self.width:(k + 1) * self.width]))
                            for k in range(n))
        self.assertEqual(flipped, expected)

    def test_other_types_go_to_the_nearest_double(self):
        time, x, u = self.result.time, self.result.x, self.result.u
        as_float32 = [a.astype(np.float32) for a in (time, x, u)]
        widened = [a.astype(np.float64) for a in as_float32]
        self.assertEqual(self.records_of(*as_float32), self.records_of(*widened))
        # Casts numpy does not call safe: to the nearest double all the same.
        thirds = np.array([1, 2, 4], dtype=np.longdouble) / 3
        for name, kind in [("long double", np.longdouble), ("object", object)]:
            with self.subTest(type=name):
                given = [np.array(a, dtype=kind) for a in (thirds[:2], thirds, [thirds, thirds])]
                self.assertEqual(self.records_of(*given),
                                 self.records_of(*(a.astype(np.float64) for a in given)))
        whole = np.arange(6, dtype=np.int64).reshape(2, 3)
        self.assertEqual(self.records_of(np.array([1, 2]), np.array([0, 1, 2]), whole),
                         self.records_of(np.array([1.0, 2.0]), np.array([0.0, 1.0, 2.0]),
                                         whole.astype(np.float64)))

    def test_shapes_that_do_not_fit_are_refused(self):
        time, x, u = self.result.time, self.result.x, self.result.u
        for name, t, p, v in [("transposed u", time, x, u.T),
                              ("u of one dimension", time, x, u.reshape(-1)),
                              ("a step short", time[1:], x, u)]:
            with self.subTest(shape=name):
                with self.assertRaises(ValueError):
                    self.records_of(t, p, v)


if __name__ == "__main__":
    unittest.main()
