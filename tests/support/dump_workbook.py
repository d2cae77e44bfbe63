#!/usr/bin/env python3
"""Prints what a reader finds in an .xlsx workbook as JSON, for the workbook tests.

Usage: dump_workbook.py FILE
Cells come with value and type (s, n, d: a date or duration as its serial), number format,
the text the format shows for a number or date ("shown", with "." as decimal point; absent for
texts and the general format), font, fill, alignment and borders; sheets with merges, set widths and the frozen cell; drawings with the
anchors of their pictures and charts; charts with their series formulas.
"""

import json
import re
import sys
import zipfile

import datetime

import openpyxl
from openpyxl.utils.datetime import to_excel

WEEKDAYS = ["Пн", "Вт", "Ср", "Чт", "Пт", "Сб", "Вс"]


def shown(value, fmt):
    """The text a spreadsheet shows for a number or date under the formats the reports use."""
    if value is None or isinstance(value, (str, bool)) or fmt in ("General", "@"):
        return None
    fmt = re.sub(r"^\[\$-[0-9A-Fa-f]+\]", "", fmt)
    if isinstance(value, datetime.timedelta):
        total = round(value.total_seconds())
        m = re.fullmatch(r"\[(h+)\]:(m+):(s+)", fmt)
        if not m:
            return None
        return "%0*d:%0*d:%0*d" % (len(m.group(1)), total // 3600, len(m.group(2)), total // 60 % 60,
                                   len(m.group(3)), total % 60)
    if isinstance(value, datetime.time):
        value = datetime.datetime.combine(datetime.date(1899, 12, 30), value)
    if isinstance(value, datetime.datetime):
        out = fmt
        for token, text in (("yyyy", "%04d" % value.year), ("ddd", WEEKDAYS[value.weekday()]),
                            ("dd", "%02d" % value.day), ("hh", "%02d" % value.hour), ("ss", "%02d" % value.second)):
            out = out.replace(token, text)
        # "mm" is minutes after hours, else the month.
        out = re.sub(r"(?<=:)mm|mm(?=:)", "%02d" % value.minute, out)
        return out.replace("mm", "%02d" % value.month)
    m = re.fullmatch(r'(?:"([^"]*)")?0(?:\.(0+))?(?:"(.*)")?', fmt)
    if m:
        return (m.group(1) or "") + "%.*f" % (len(m.group(2) or ""), value) + (m.group(3) or "")
    return None


def cell_info(cell):
    value = cell.value
    kind = cell.data_type
    text = shown(value, cell.number_format)
    if isinstance(value, datetime.timedelta):
        value = value.total_seconds() / 86400
        kind = "d"
    elif isinstance(value, datetime.time):
        value = (value.hour * 3600 + value.minute * 60 + value.second) / 86400
        kind = "d"
    elif hasattr(value, "year"):
        value = to_excel(value)
        kind = "d"
    border = cell.border
    return {
        "v": value,
        "t": kind,
        "fmt": cell.number_format,
        "shown": text,
        "bold": bool(cell.font.b),
        "size": cell.font.sz,
        "color": cell.font.color.rgb if cell.font.color is not None and isinstance(cell.font.color.rgb, str) else None,
        "fill": cell.fill.fgColor.rgb if cell.fill.fill_type == "solid" else None,
        "align": cell.alignment.horizontal,
        "wrap": bool(cell.alignment.wrap_text),
        "border": [border.left.style, border.right.style, border.top.style, border.bottom.style],
    }


def drawings(path):
    out = {}
    with zipfile.ZipFile(path) as z:
        for name in sorted(z.namelist()):
            if not name.endswith(".xml"):
                continue
            text = z.read(name).decode("utf-8")
            if re.match(r"xl/drawings/drawing\d+\.xml$", name):
                anchors = []
                for block in re.findall(r"<xdr:(?:two|one)CellAnchor.*?</xdr:(?:two|one)CellAnchor>", text, re.S):
                    frm = re.search(r"<xdr:from><xdr:col>(\d+)</xdr:col>.*?<xdr:row>(\d+)</xdr:row>", block, re.S)
                    ext = re.search(r'<a:ext cx="(\d+)" cy="(\d+)"', block)
                    anchors.append({
                        "kind": "pic" if "<xdr:pic>" in block else "chart",
                        "col": int(frm.group(1)), "row": int(frm.group(2)),
                        "cx": int(ext.group(1)) if ext else None, "cy": int(ext.group(2)) if ext else None,
                    })
                out[name] = anchors
            elif re.match(r"xl/charts/chart\d+\.xml$", name):
                out[name] = {
                    "scatter": "<c:scatterChart>" in text,
                    "style": (re.search(r'<c:scatterStyle val="(\w+)"', text) or [None, None])[1],
                    "legend": (re.search(r'<c:legendPos val="(\w+)"', text) or [None, None])[1],
                    "formulas": re.findall(r"<c:f>(.*?)</c:f>", text),
                }
    return out


def main():
    path = sys.argv[1]
    book = openpyxl.load_workbook(path)
    sheets = []
    for ws in book.worksheets:
        cells = {}
        # Only the cells the file holds: the sheet's extent can be a million rows.
        for cell in ws._cells.values():
            if cell.value is not None or cell.has_style:
                cells[cell.coordinate] = cell_info(cell)
        widths = {k: d.width for k, d in ws.column_dimensions.items() if d.customWidth}
        sheets.append({
            "name": ws.title,
            "cells": cells,
            "merges": sorted(str(r) for r in ws.merged_cells.ranges),
            "widths": widths,
            "freeze": ws.freeze_panes,
        })
    json.dump({"sheets": sheets, "sheetnames": book.sheetnames, "parts": drawings(path)}, sys.stdout,
              ensure_ascii=False)


if __name__ == "__main__":
    main()
