"""The codecs from several threads at once and from multiprocessing workers,
which register them on import."""
import multiprocessing
import threading
import unittest

import zeq_workers


class Threads(unittest.TestCase):
    def test_threads_convert_at_once(self):
        names = sorted(zeq_workers.TEXTS)
        want = {name: zeq_workers.round_trip(name)[1] for name in names}
        failures = []
        barrier = threading.Barrier(8)

        def work(k):
            barrier.wait()
            for i in range(40):
                name = names[(k + i) % len(names)]
                try:
                    got = zeq_workers.round_trip(name)[1]
                    if got != want[name]:
                        failures.append(f"thread {k}: {name} gave other bytes")
                except Exception as e:  # reported below with the thread
                    failures.append(f"thread {k}: {name}: {e!r}")

        threads = [threading.Thread(target=work, args=(k,)) for k in range(8)]
        for t in threads:
            t.start()
        for t in threads:
            t.join()
        self.assertEqual(failures, [])


class Processes(unittest.TestCase):
    def check_pool(self, method):
        names = sorted(zeq_workers.TEXTS) * 3
        context = multiprocessing.get_context(method)
        with context.Pool(3) as pool:
            results = pool.map(zeq_workers.round_trip, names)
            decoded = pool.map(zeq_workers.decode_in_worker, results)
        for (name, data), text in zip(results, decoded):
            self.assertEqual(data, zeq_workers.TEXTS[name].encode(name))
            self.assertEqual(text, zeq_workers.TEXTS[name])

    def test_spawned_workers(self):
        # Fresh interpreters: the codecs exist there because the worker's
        # module imports zeqiconv.
        self.check_pool("spawn")

    def test_forked_workers(self):
        self.check_pool("fork")

    def test_forkserver_workers(self):
        self.check_pool("forkserver")


if __name__ == "__main__":
    unittest.main()
