"""dice.py - the seeded choices behind the benchmark's generated material.

Only random.Random.random() is promised to give the same sequence for the same
seed on every Python version, so every choice here is derived from it: the
material is the same bytes wherever it is generated.
"""

import random


class Dice:
    def __init__(self, seed):
        self._random = random.Random(seed)

    def uniform(self, low, high):
        return low + (high - low) * self._random.random()

    def between(self, low, high):
        """An integer in [low, high]."""
        return low + int(self._random.random() * (high - low + 1))

    def pick(self, options):
        return options[int(self._random.random() * len(options))]

    def chance(self, probability):
        return self._random.random() < probability

    def jitter(self, spread):
        """A roughly bell-shaped integer in [-spread, spread]."""
        total = self._random.random() + self._random.random() - 1.0
        return int(round(total * spread))
