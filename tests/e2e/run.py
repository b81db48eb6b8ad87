"""Runs the end-to-end tests against a built automation binary."""
import argparse
import os
import sys
import unittest

here = os.path.dirname(os.path.abspath(__file__))
parser = argparse.ArgumentParser()
parser.add_argument("--binary", required=True)
parser.add_argument("--artifacts", default="out/e2e")
parser.add_argument("--gateway", default="http://127.0.0.1:18931", help="the service address built into the binary")
parser.add_argument("pattern", nargs="?", default="test_*.py")
args = parser.parse_args()
os.environ["ZENTORIA_E2E_BINARY"] = os.path.abspath(args.binary)
os.environ["ZENTORIA_E2E_ARTIFACTS"] = os.path.abspath(args.artifacts)
os.environ["ZENTORIA_E2E_GATEWAY"] = args.gateway
sys.path.insert(0, here)
suite = unittest.defaultTestLoader.discover(here, pattern=args.pattern)
result = unittest.TextTestRunner(verbosity=2).run(suite)
failed = len(result.failures) + len(result.errors)
print(f"e2e: {result.testsRun - failed} passed, {failed} failed")
sys.exit(0 if result.wasSuccessful() and result.testsRun > 0 else 1)
