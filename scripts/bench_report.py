#!/usr/bin/env python3
"""Writes docs/benchmarks.md and its plots from a folder of Google Benchmark JSON files.

The page is made by the modules of scripts/benchpage/ (see its __init__.py);
scripts/bench.sh runs this with its results folder.
"""

import argparse
import sys

sys.dont_write_bytecode = True  # no __pycache__ left in the source tree

from benchpage import page  # noqa: E402  (beside this script, on the path Python gives it)


def main():
    parser = argparse.ArgumentParser(description=__doc__)
    parser.add_argument("--results", required=True, help="folder of Google Benchmark JSON files")
    parser.add_argument("--output", required=True, help="the Markdown file to write")
    parser.add_argument("--plots", required=True, help="folder for the PNG plots")
    arguments = parser.parse_args()
    page.write(arguments.results, arguments.output, arguments.plots)


if __name__ == "__main__":
    main()
