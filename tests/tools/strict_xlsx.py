#!/usr/bin/python3
"""Reads a workbook with openpyxl, which refuses what the format does not allow (a number written
"1,5", a width "20,7"), and prints every sheet's cells, column widths and margins as JSON."""
import json
import sys

import openpyxl

try:
    book = openpyxl.load_workbook(sys.argv[1])
except Exception as e:  # the reader's own words are what the test reports
    print(json.dumps({"error": "%s: %s" % (type(e).__name__, e)}))
    sys.exit(0)
sheets = []
for ws in book.worksheets:
    cells = []
    for row in ws.iter_rows():
        for c in row:
            if c.value is None:
                continue
            number = isinstance(c.value, (int, float)) and not isinstance(c.value, bool)
            cells.append([c.row, c.column, "n" if number else "s", c.value if number else str(c.value)])
    widths = {k: d.width for k, d in ws.column_dimensions.items() if d.customWidth}
    m = ws.page_margins
    sheets.append({"title": ws.title, "cells": cells, "widths": widths,
                   "margins": [m.left, m.right, m.top, m.bottom, m.header, m.footer]})
print(json.dumps({"sheets": sheets}))
