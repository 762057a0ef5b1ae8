"""Writes the workbook fixtures of the import tests into the folder given.

Run with /usr/bin/python3 (the Debian interpreter that has openpyxl, odfpy
and xlwt). Every value is fixed, so the files read the same on every run.
"""
import datetime
import os
import struct
import sys
import zipfile

import openpyxl
import xlwt
from odf.opendocument import OpenDocumentSpreadsheet
from odf.table import Table, TableRow, TableCell, CoveredTableCell
from odf.text import P, Span, S, LineBreak

out = sys.argv[1]


def people_rows():
    return [
        ["id", "name", "born", "score", "ok"],
        [1, "Ann", datetime.date(2024, 1, 1), 2.5, True],
        [2, "O'Brien; DROP", datetime.datetime(2024, 5, 6, 12, 0, 0), -7.0, False],
        [3, "multi\nline", None, 1e-3, True],
    ]


# xlsx: two sheets with data, one empty, dates in the 1900 system.
wb = openpyxl.Workbook()
ws = wb.active
ws.title = "People"
for r in people_rows():
    ws.append(r)
ws["C2"].number_format = "yyyy-mm-dd"
ws["C3"].number_format = "yyyy-mm-dd hh:mm:ss"
sales = wb.create_sheet("Sales")
sales.append(["region", "amount"])
for i in range(250):
    sales.append(["r%d" % (i % 7), i])
sales["C1"] = None
wb.create_sheet("Blank")
errs = wb.create_sheet("Errors")
errs.append(["e"])
errs.append(["=1/0"])
wb.save(os.path.join(out, "book.xlsx"))

# xlsx whose header names a column twice (once in another case), leaves
# one empty and has the name that empty one is given already.
wb = openpyxl.Workbook()
ws = wb.active
ws.title = "D"
ws.append(["a", "a", None, "col_2", "A"])
ws.append([1, 2, 3, 4, 5])
wb.save(os.path.join(out, "dupes.xlsx"))

# xlsx in the 1904 date system: 1 January 2024 is serial 43830 there.
wb = openpyxl.Workbook()
wb.epoch = openpyxl.utils.datetime.CALENDAR_MAC_1904
ws = wb.active
ws.title = "D"
ws.append(["day"])
ws.append([datetime.date(2024, 1, 1)])
ws["A2"].number_format = "yyyy-mm-dd"
wb.save(os.path.join(out, "mac1904.xlsx"))

# xls (BIFF8) through xlwt.
book = xlwt.Workbook()
sh = book.add_sheet("People")
date_style = xlwt.easyxf(num_format_str="YYYY-MM-DD")
for r, row in enumerate(people_rows()):
    for c, v in enumerate(row):
        if v is None:
            continue
        if isinstance(v, (datetime.date, datetime.datetime)):
            sh.write(r, c, v, date_style)
        else:
            sh.write(r, c, v)
book.add_sheet("Second").write(0, 0, "x")
book.save(os.path.join(out, "book.xls"))

# xls numbers: BIFF keeps a whole number as a double (a NUMBER record)
# when it does not fit the 30 bits of an RK one.
book = xlwt.Workbook()
sh = book.add_sheet("N")
for r, v in enumerate([5551234567, 2.0, -3.0, 2.5, 9007199254740992.0, 1e300, 12]):
    sh.write(r, 0, v)
book.save(os.path.join(out, "numbers.xls"))

# xls cells that freexl does not hand over as they are: TRUE, FALSE, an
# error, a formula whose cached result is 5.25, a date-time and a time with
# milliseconds, a time past a day. xlwt writes no cached formula result, so
# its formula record gets one here.
def cached_formulas(results):
    def init(self, row, col, xf_index, rpn, calc_flags=0):
        raw = struct.unpack("<Q", struct.pack("<d", results[(row, col)]))[0]
        self._rec_data = struct.pack("<3HQHL", row, col, xf_index, raw, calc_flags & 3, 0) + rpn
    return init


book = xlwt.Workbook()
sh = book.add_sheet("L")
sh.write(0, 0, True)
sh.write(1, 0, False)
sh.row(2).set_cell_error(0, 0x2A)  # #N/A
sh.write(3, 0, xlwt.Formula("2+3.25"))
sh.write(4, 0, datetime.datetime(2024, 1, 1, 12, 34, 56, 123000), xlwt.easyxf(num_format_str="YYYY-MM-DD HH:MM:SS.000"))
sh.write(5, 0, datetime.time(13, 30, 15, 250000), xlwt.easyxf(num_format_str="HH:MM:SS.000"))
sh.write(6, 0, 1.5, xlwt.easyxf(num_format_str="HH:MM:SS"))
plain_formula = xlwt.BIFFRecords.FormulaRecord.__init__
xlwt.BIFFRecords.FormulaRecord.__init__ = cached_formulas({(3, 0): 5.25})
book.save(os.path.join(out, "lossy.xls"))
xlwt.BIFFRecords.FormulaRecord.__init__ = plain_formula

# ods with repeated rows and cells, a covered cell, multi-paragraph text.
doc = OpenDocumentSpreadsheet()
t = Table(name="Sheet A")
head = TableRow()
for name in ["id", "note", "flag"]:
    cell = TableCell(valuetype="string")
    cell.addElement(P(text=name))
    head.addElement(cell)
t.addElement(head)
row = TableRow(numberrowsrepeated=2)
c = TableCell(valuetype="float", value="7")
row.addElement(c)
c = TableCell(valuetype="string")
p = P(text="a")
p.addElement(S(c=2))
p.addElement(Span(text="b"))
c.addElement(p)
c.addElement(P(text="second"))
row.addElement(c)
row.addElement(TableCell(valuetype="boolean", booleanvalue="true"))
t.addElement(row)
t.addElement(TableRow(numberrowsrepeated=1000000))  # blank rows that must not be expanded
last = TableRow()
last.addElement(TableCell(valuetype="date", datevalue="2024-01-01T12:30:00"))
last.addElement(TableCell(numbercolumnsrepeated=3))
last.addElement(TableCell(valuetype="float", value="2.5", numbercolumnsrepeated=2))
last.addElement(TableCell(numbercolumnsrepeated=16000))
t.addElement(last)
doc.spreadsheet.addElement(t)
t2 = Table(name="Other")
r2 = TableRow()
c2 = TableCell(valuetype="string")
c2.addElement(P(text="x"))
r2.addElement(c2)
t2.addElement(r2)
doc.spreadsheet.addElement(t2)
doc.save(os.path.join(out, "book.ods"))

# ods time cells: the file writes a time as a duration.
doc = OpenDocumentSpreadsheet()
t = Table(name="T")
for value in ["PT12H30M15S", "PT36H00M00.250S"]:
    row = TableRow()
    row.addElement(TableCell(valuetype="time", timevalue=value))
    t.addElement(row)
doc.spreadsheet.addElement(t)
doc.save(os.path.join(out, "times.ods"))

# ods numbers: one a double keeps, one of more digits, one past its range.
doc = OpenDocumentSpreadsheet()
t = Table(name="N")
for value in ["2.5", "12345678901234567890.5", "1e400"]:
    row = TableRow()
    row.addElement(TableCell(valuetype="float", value=value))
    t.addElement(row)
doc.spreadsheet.addElement(t)
doc.save(os.path.join(out, "digits.ods"))

# A truncated copy of book.xlsx: the zip's central directory is gone.
with open(os.path.join(out, "book.xlsx"), "rb") as f:
    data = f.read()
with open(os.path.join(out, "truncated.xlsx"), "wb") as f:
    f.write(data[: len(data) // 2])

# A workbook bomb: a sheet part that expands past the readers' bound
# (300 MB of blanks inside a file of a few hundred KB).
with zipfile.ZipFile(os.path.join(out, "bomb.xlsx"), "w", zipfile.ZIP_DEFLATED, compresslevel=1) as z:
    z.writestr("xl/workbook.xml",
               '<workbook xmlns:r="r"><sheets><sheet name="S" sheetId="1" r:id="rId1"/></sheets></workbook>')
    z.writestr("xl/_rels/workbook.xml.rels",
               '<Relationships><Relationship Id="rId1" Target="worksheets/sheet1.xml"/></Relationships>')
    with z.open("xl/worksheets/sheet1.xml", "w", force_zip64=True) as w:
        w.write(b"<worksheet><sheetData>")
        block = b" " * (1 << 20)
        for _ in range(300):
            w.write(block)
        w.write(b"</sheetData></worksheet>")


# xlsx written by hand, as producers other than openpyxl write it: a sheet
# of one cell of each kind per row (its name in column A), with the
# "_xHHHH_" escapes of the format in shared, inline and formula strings.
def raw_xlsx(path, sheet_xml, shared):
    with zipfile.ZipFile(path, "w") as z:
        z.writestr("xl/workbook.xml",
                   '<workbook xmlns:r="r"><sheets><sheet name="S" sheetId="1" r:id="rId1"/></sheets></workbook>')
        z.writestr("xl/_rels/workbook.xml.rels",
                   '<Relationships><Relationship Id="rId1" Target="worksheets/sheet1.xml"/></Relationships>')
        z.writestr("xl/sharedStrings.xml", "<sst>" + "".join("<si><t>%s</t></si>" % s for s in shared) + "</sst>")
        z.writestr("xl/worksheets/sheet1.xml", "<worksheet><sheetData>" + sheet_xml + "</sheetData></worksheet>")


kinds = [
    ("int", "", "<v>12</v>"),
    ("int64 max", "", "<v>9223372036854775807</v>"),
    ("int64 min", "", "<v>-9223372036854775808</v>"),
    ("past int64", "", "<v>12345678901234567890</v>"),
    ("real", "", "<v>0.1</v>"),
    ("pi", "", "<v>3.14</v>"),
    ("exponent", "", "<v>1.5E-3</v>"),
    ("17 digits", "", "<v>0.30000000000000004</v>"),
    ("printed double", "", "<v>1.1000000000000001</v>"),
    ("past double", "", "<v>12345678901234567890.5</v>"),
    ("past double fraction", "", "<v>0.12345678901234567891</v>"),
    ("past double exponent", "", "<v>1.23456789012345678901E+30</v>"),
    ("shared cr", ' t="s"', "<v>0</v>"),
    ("shared literal", ' t="s"', "<v>1</v>"),
    ("shared pair", ' t="s"', "<v>2</v>"),
    ("inline tab", ' t="inlineStr"', "<is><t>x_x0009_y</t></is>"),
    ("inline lone", ' t="inlineStr"', "<is><t>_xD83D_ and _x00zz_</t></is>"),
    ("formula", ' t="str"', "<f>A1</f><v>p_x000D_q</v>"),
]
sheet = ""
for i, (name, kind, inner) in enumerate(kinds, start=1):
    sheet += '<row r="%d"><c r="A%d" t="inlineStr"><is><t>%s</t></is></c><c r="B%d"%s>%s</c></row>' % (
        i, i, name, i, kind, inner)
raw_xlsx(os.path.join(out, "kinds.xlsx"), sheet,
         ["a_x000D_\nb", "lit_x005F_x0041_", "_xD83D__xDE00_ smile"])
raw_xlsx(os.path.join(out, "badshared.xlsx"),
         '<row r="1"><c r="A1" t="s"><v>0</v></c></row><row r="2"><c r="A2" t="s"><v>7</v></c></row>', ["k"])

# xlsx numbers of more digits than a double keeps, beside ones it keeps,
# each in three columns to land in a DECIMAL, a NUMERIC and a TEXT column.
digits = ["12345678901234567890.5", "0.12345678901234567891", "0.1", "3.14", "-2.5E-3"]
sheet = '<row r="1">%s</row>' % "".join(
    '<c r="%s1" t="inlineStr"><is><t>%s</t></is></c>' % (col, name) for col, name in zip("ABC", ["d", "n", "t"]))
for i, v in enumerate(digits, start=2):
    sheet += '<row r="%d">%s</row>' % (i, "".join('<c r="%s%d"><v>%s</v></c>' % (col, i, v) for col in "ABC"))
raw_xlsx(os.path.join(out, "digits.xlsx"), sheet, [])
