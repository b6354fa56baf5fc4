"""The benchmarks page (docs/benchmarks.md) and its plots, from a folder of benchmark results.

results.py reads the folder and compares its figures, floods.py computes the
flood's, names.py gives every system and benchmark its name in words,
tables.py writes the tables, plots.py the plots and page.py the page.
"""
