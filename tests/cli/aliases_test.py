"""The command and the other numbers of the bundled code sets: 5026 and 5035
(the numbers of 930 and 939 that peers use) and 932 (942) convert as ICU's
converters of those numbers do."""
import unittest

from clitest import TempDirTest, icu_convert, needs_tables, needs_uconv, run

TEXT = "ABC abc 123 \u65e5\u672c\u8a9e\u30c6\u30ad\u30b9\u30c8 \uff76\uff85 xyz\n"


class OtherNumbers(TempDirTest):
    @needs_tables
    @needs_uconv
    def test_numbers_of_the_same_sets(self):
        ucs2 = TEXT.encode("utf-16-le")
        for number in (5026, 5035, 932):
            with self.subTest(number=number):
                icu = "ibm-%d" % number
                encoded = icu_convert(ucs2, "UTF-16LE", icu)
                there = run(["-f", "1200", "-t", str(number)], ucs2)
                self.assertEqual(there.returncode, 0, there.stderr)
                self.assertEqual(there.stdout, encoded)
                back = run(["-f", str(number), "-t", "1200"], encoded)
                self.assertEqual(back.returncode, 0, back.stderr)
                self.assertEqual(back.stdout, ucs2)


if __name__ == "__main__":
    unittest.main()
