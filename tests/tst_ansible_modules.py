# How the collection's apply module reads what the companion prints, for the shapes of
# output it must take: human lines before the JSON document, the report inside an object
# beside its datagrams, outcomes with words after them. tst_ansible runs the modules for
# real; these are the shapes the simulator run does not print.
#   python3 tst_ansible_modules.py COLLECTIONS_DIR
import os
import sys
import unittest

if __name__ == "__main__":
    sys.path.insert(0, os.path.abspath(sys.argv.pop(1)))
    try:
        import ansible  # noqa: F401
    except ImportError:
        print("Python module ansible is missing (scripts/setup-deps installs ansible-core)")
        sys.exit(1 if os.environ.get("CI") else 77)

from ansible_collections.vastrel.nerit.plugins.module_utils import companion  # noqa: E402
from ansible_collections.vastrel.nerit.plugins.modules import apply  # noqa: E402

ROW = '{"line": 2, "mac": "00-11-22-33-44-55", "outcome": "%s", "detail": null}'


class ReadsTheReport(unittest.TestCase):
    def test_rows(self):
        cases = [
            # name, stdout, the outcomes read (None: no report)
            ("document alone", "[%s]\n" % (ROW % "changed"), ["changed"]),
            ("dry-run lines before it",
             "Would send (dry run, nothing sent), line, module, interface and datagram:\n"
             "line 2  00-11-22-33-44-55  seg1-h  43 21 30 3a\n[\n%s\n]\n" % (ROW % "to change"),
             ["to change"]),
            ("rows in an object beside the datagrams",
             '{"datagrams": [{"bytes": "43 21"}], "rows": [%s, %s], "dry_run": true}'
             % (ROW % "to change", ROW % "already right"), ["to change", "already right"]),
            ("empty report", "[]\n", []),
            ("no document", "nothing here\n", None),
            ("broken document", "[{\"line\": 2,\n", None),
        ]
        for name, stdout, wanted in cases:
            with self.subTest(name):
                rows = apply.report_rows(companion.read_document(stdout))
                got = None if rows is None else [row["outcome"] for row in rows]
                self.assertEqual(got, wanted)

    def test_outcomes(self):
        cases = [
            # outcome, check mode, changed, fine
            ("changed", False, True, True),
            ("already right", False, False, True),
            ("already right (carried out on 2026-12-15)", False, False, True),
            ("to change", True, True, True),
            ("to change", False, False, False),
            ("not taken", False, False, False),
            ("not found", True, False, False),
            ("found only by its new values", False, False, False),
            ("not verified", False, False, False),
            ("not sent", False, False, False),
        ]
        for outcome, check_mode, changed, fine in cases:
            with self.subTest("%s%s" % (outcome, " (check mode)" if check_mode else "")):
                row = {"line": 2, "outcome": outcome}
                self.assertEqual(apply.is_changed(row, check_mode), changed)
                self.assertEqual(apply.is_fine(row, check_mode), fine)

    def test_messages(self):
        said = companion.messages(
            "vastrel-nerit-cli: line 1: column(s) 'location' carried into the report and"
            " otherwise ignored\nvastrel-nerit-cli: line 4: ip 192.0.2.255: it is the"
            " broadcast address of its subnet 192.0.2.0/24\n\n")
        self.assertEqual(said, ["line 4: ip 192.0.2.255: it is the broadcast address of its"
                                " subnet 192.0.2.0/24"])


if __name__ == "__main__":
    unittest.main()
