"""How ctest spreads a test file over several processes: python/CMakeLists.txt registers each
file as shards (python_test_module_1_of_4, ...), and each shard runs

    python3 -m pytest --shard=K/N FILE

which collects the whole file and runs every Nth of its tests, the Kth first, in the order of
their node ids: every test runs in exactly one shard, and a test added to a file falls into a
shard by itself. Without --shard every test of the file runs, as before.
"""
import pytest

_COLLECTED = pytest.StashKey[int]()


def pytest_addoption(parser):
    parser.addoption("--shard", metavar="K/N", default=None,
                     help="run only the Kth of N parts of the collected tests (1 <= K <= N)")


def _shard(config):
    value = config.getoption("shard")
    if value is None:
        return None
    try:
        index, count = (int(part) for part in value.split("/"))
    except ValueError:
        index = count = 0
    if not 1 <= index <= count:
        raise pytest.UsageError(f"--shard={value}: expected K/N with 1 <= K <= N")
    return index, count


def pytest_collection_modifyitems(config, items):
    shard = _shard(config)
    if shard is None:
        return
    index, count = shard
    config.stash[_COLLECTED] = len(items)
    # Node ids, unlike the collection order, cannot differ between the shards' processes.
    ordered = sorted(items, key=lambda item: item.nodeid)
    chosen = {item.nodeid for item in ordered[index - 1::count]}
    config.hook.pytest_deselected(items=[item for item in items if item.nodeid not in chosen])
    items[:] = [item for item in items if item.nodeid in chosen]


def pytest_sessionfinish(session, exitstatus):
    # A file with fewer tests than shards leaves a shard nothing to run: that is no failure
    # (but a file that holds no test at all still fails, as without --shard).
    if (exitstatus == pytest.ExitCode.NO_TESTS_COLLECTED and
            session.config.stash.get(_COLLECTED, 0) > 0):
        session.exitstatus = pytest.ExitCode.OK
