#!/usr/bin/env python3
"""Writes the CCST X ticket-layout data set that Bramholt embeds, and checks it.

    python3 data/generate_ccstx.py               write data/ccstx.b64
    python3 data/generate_ccstx.py --xml PATH    also write the decoded XML to PATH
    python3 data/generate_ccstx.py --check       regenerate in memory, check, compare

The industry's own edition of the data set is not available to us, so this script
authors one with the same schema and the properties the program relies on: the
header values, the counts, the exact encoded size, and for the 15 formats Bramholt
prints, placements whose PECTAB lines and rendered rows line up one to one.

The check never trusts the tables below: it parses the XML it wrote, builds the
PECTAB lines the way the program does, and compares the result with what this data set
holds, written down apart from the tables that make it (FACTS section): its encoded
size and line count; for each printed format its literal and field placements, how
many of them are hidden (row 0) and how many PECTAB lines it loads; worked placements
with their PECTAB lines; the formats that place each field rule and the rows it prints
there; the fields without a rule and where they stand. Standard library only; output
is deterministic.
"""

import argparse
import base64
import random
import struct
import sys
import xml.etree.ElementTree as ET
from pathlib import Path

HERE = Path(__file__).resolve().parent
B64_PATH = HERE / "ccstx.b64"

XML_DECLARATION = '<?xml version="1.0" encoding="UTF-8"?>'
XML_GENERATED = "20220420113857"
ASSIST_VERSION = "04.05.00"
ASSIST_ENVIRONMENT = "Live"
CCST_X_VERSION = "06-00"
CCST_X_REVISION = "A"
LIVE_FROM = "2012-09-21"

# The program checks the embedded text against these sizes, so they are exact.
XML_BYTES = 1156321
B64_LINE = 64


# --------------------------------------------------------------------------
# Literals: ID and text. 00038 is a specimen marker that the renderer blanks
# on live tickets; 00197 is the alignment mark of the printer test ticket.
# --------------------------------------------------------------------------

LITERALS = """
00002 CLASS
00003 STD
00004 1ST
00005 TICKET TYPE
00006 ADULT
00007 CHILD
00008 START DATE
00009 VALID UNTIL
00010 FROM
00011 TO
00012 ROUTE
00013 PRICE
00014 NUMBER
00015 VALID FROM
00016 RECEIPT
00017 CARDHOLDER'S COPY
00018 RETAILER COPY
00019 CAR PARK
00020 SEASON
00021 PHOTOCARD No
00022 RAILCARD
00023 RESERVATION
00024 COACH
00025 SEAT
00026 DEPART
00027 ARRIVE
00028 OUT
00029 RTN
00030 SINGLE
00031 RETURN
00032 DAY
00033 OFF-PEAK
00034 SUPER OFF-PEAK
00035 ANYTIME
00036 ADVANCE
00037 ONLY VALID ON BOOKED TRAIN
00038 SPECIMEN
00039 NOT TRANSFERABLE
00040 VALID AS ADVERTISED
00041 VALID ON DATE SHOWN
00042 SEE RESTRICTIONS
00043 ISSUED SUBJECT TO THE NATIONAL RAIL CONDITIONS OF TRAVEL
00044 DIRECTION
00045 VALIDITY
00046 WITH TICKET
00047 VALID ON
00048 SUPPLEMENT TYPE
00049 UPGRADE
00050 FIRST CLASS
00051 STANDARD CLASS
00052 ZONES
00053 TRAVELCARD
00054 ONE DAY
00055 SEVEN DAY
00056 MONTHLY
00057 ANNUAL
00058 WEEKLY
00059 EXPIRY
00060 RENEWAL
00061 REPLACEMENT
00062 EXCESS
00063 PENALTY FARE
00064 UNPAID FARE NOTICE
00065 REFUND
00066 VOUCHER
00067 WARRANT
00068 GROUP
00069 LEADER
00070 PASSENGERS
00071 ADULTS
00072 CHILDREN
00073 RAILCARDS
00074 ROVER
00075 RANGER
00076 EXPLORER
00077 AREA
00078 DAYS
00079 IN
00080 CARNET
00081 COUPON
00082 COUPONS
00083 OF
00084 LEFT LUGGAGE
00085 ITEMS
00086 LOST PROPERTY
00087 CYCLE
00088 BERTH
00089 SLEEPER
00090 CABIN
00091 PLUSBUS
00092 BUS
00093 FERRY
00094 THROUGH TICKET
00095 STAFF
00096 PRIVILEGE
00097 PASS
00098 FORCES
00099 MISCELLANEOUS
00100 CHARGE
00101 AMOUNT
00102 TOTAL
00103 VAT
00104 VAT REG No
00105 CASH
00106 CARD
00107 CHEQUE
00108 AUTH CODE
00109 MERCHANT
00110 TERMINAL
00111 TRANSACTION
00112 PLEASE RETAIN THIS RECEIPT
00113 THANK YOU
00114 SIGNATURE
00115 PIN VERIFIED
00116 SUPPLEMENT
00117 NOT VALID FOR TRAVEL
00118 FOR INFORMATION ONLY
00119 TRAIN
00120 DEPARTS
00121 ARRIVES
00122 PLATFORM
00123 SERVICE
00124 OPERATOR
00125 SEATS
00126 WINDOW
00127 AISLE
00128 TABLE
00129 FACING
00130 BACK TO DIRECTION OF TRAVEL
00131 QUIET COACH
00132 NO SPECIFIC SEAT RESERVED
00133 RETAIN FOR INSPECTION
00134 MANDATORY RESERVATION
00135 VALID ONLY WITH TICKET
00136 VALID ONLY WITH TRAVEL TICKET
00137 COLLECT AT
00138 BOOKING REF
00139 ISSUED
00140 ISSUED BY
00141 TICKET OFFICE
00142 SELF SERVICE
00143 ONLINE
00144 TELESALES
00145 ON TRAIN
00146 HERITAGE
00147 VIA
00148 NOT VIA
00149 ANY PERMITTED
00150 LONDON TERMINALS
00151 CROSS LONDON
00152 UNDERGROUND
00153 ZONE
00154 ZONES 1-2
00155 ZONES 1-6
00156 ALL ZONES
00157 &
00158 AND
00159 OR
00160 ONLY
00161 EXCEPT
00162 MON-FRI
00163 SAT-SUN
00164 BANK HOLIDAYS
00165 BEFORE
00166 AFTER
00167 PEAK
00168 EVENING
00169 WEEKEND
00170 WEEKEND FIRST
00171 SENIOR
00172 YOUNG PERSONS
00173 DISABLED PERSONS
00174 FAMILY & FRIENDS
00175 TWO TOGETHER
00176 NETWORK
00177 HM FORCES
00178 16-25
00179 26-30
00180 CARD No
00181 NAME
00182 DATE OF BIRTH
00183 VEHICLE
00184 REGISTRATION
00185 SPACE
00186 DISPLAY THIS SIDE UP
00187 PAY AND DISPLAY
00188 HOURS
00189 PERIOD
00190 REASON
00191 ORIGINAL TICKET
00192 AMOUNT DUE
00193 PAID
00194 BALANCE
00195 CUSTOMER
00196 SIGN HERE
00197 X
00198 TEST
00199 PRINTER TEST
00200 MAGNETIC STRIPE
00201 HEAD ALIGNMENT
00202 ABCDEFGHIJKLMNOPQRSTUVWXYZ
00203 0123456789
00204 THIS TICKET IS VALID FOR ONE JOURNEY ONLY IN THE DIRECTION SHOWN
00205 CONDITIONS APPLY
00206 SEE OVER
00207 CONTINUED
00208 CANCELLED
00209 DUPLICATE
00210 VOID
00211 COMPLIMENTARY
00212 Valid only on the services shown. Retain for inspection throughout.
"""


# --------------------------------------------------------------------------
# Fields: ID and DATA_ITEM. Field 00212 deliberately does not exist.
# --------------------------------------------------------------------------

FIELDS = """
00101 Accompanying ticket number
00102 Advance Issue Indicator
00103 Agent code
00104 Adult/child indicator
00105 Coupon type
00106 Booking office NLC
00107 Booking office name
00108 Berth details
00109 Bicycle reservation indicator
00110 Business travel indicator
00111 Card number (masked)
00112 Card expiry date
00113 Card authorisation code
00114 Cheque number
00115 Class (description)
00116 Coach identifier
00117 Coupon number
00118 Via London Indicator
00119 Cross London travel details
00120 Reservation details
00121 Customer reference
00122 Date and time of print
00123 Date of issue
00124 Date of Travel
00125 Date of return travel
00126 Location (Destination)
00127 Travelcard zones
00128 Date of Expiry/Valid until
00129 Discount code
00130 Fare code
00131 Fare description
00132 Ferry operator
00133 Group size
00134 Group leader name
00135 Issuing window
00136 Journey reference
00137 Left luggage item count
00138 Machine number
00139 Method of payment code
00140 Number of coupons
00141 Number of journeys
00142 Reservation booking reference
00143 Number of days
00144 Number of adults
00145 Number of children
00146 Number of bicycles
00147 Number of railcards
00148 Number of passengers
00149 Operator name
00150 Location (Origin)
00151 Outward date
00152 Passenger name
00153 Photocard number
00154 Plusbus zone
00155 Price
00156 Price (VAT element)
00157 Price per day
00158 Promotion code
00159 Railcard type
00160 Railcard number
00161 Refund amount
00162 Photocard reference
00163 Return date
00164 Rover area
00165 Sales reference
00166 Railcard code
00167 Season ticket number
00168 Seat attributes
00169 Seat direction
00170 Sleeper berth type
00171 Date of Start of Validity
00172 Status description
00173 Station name
00174 Supplement code
00175 Supplement type (description)
00176 Through fare indicator
00177 Ticket description
00178 Ticket number
00179 Ticket office name
00180 Time of train departure
00181 Time of train arrival
00182 Train identity
00183 Ticket type code
00184 Train operator code
00185 Transaction number
00186 Travel period
00187 Upgrade class
00188 User identifier
00189 Validity description
00190 Validity code
00191 Additional conditions
00192 VAT number
00193 Vehicle registration
00194 Voucher number
00195 Warrant number
00196 Zone from
00197 Zone to
00198 Car park name
00199 Car park period
00200 Excess reason
00201 Original ticket number
00202 Penalty fare reason
00203 Refund reference
00204 Retailer name
00205 Sundry item description
00206 Travelcard Logo
00207 Fare origin location
00208 Fare destination location
00209 Audit details
00210 Status details
00211 Ticket type details
00213 Direction
00214 Route details
00215 Restriction details
00216 Restriction code
00217 Discount details
00218 Advance Reservations
00219 Time and date of print
00220 Queue reference
00221 Change of journey details
00222 Collection reference
00223 Connection details
00224 Delivery method
00225 Fulfilment reference
00226 Interchange details
00227 Reservation status
00228 Reservations
00229 Multiple seat/berth details
00230 Audit Code
00231 Free Text
00232 Journey times
00233 Loyalty scheme number
00234 Off-peak times
00235 Operator restriction
00236 Passenger charter text
00237 Validity conditions
00238 Return journey details
00239 Season ticket validity
00240 Sleeper reservation details
00241 Smartcard number
00242 Station facilities text
00243 Period of validity, long form
00244 Terms of sale
00245 Ticket on departure reference
00246 Train service description
00247 Travel restriction times
00248 Upgrade details
00249 Validity dates (season)
00250 Reservations
00251 Barcode data
00252 Date of Expiry/Valid until and Advance indicator
00253 Price and Method of Payment code
00254 Price in words
00255 Carnet coupon number
00256 Carnet coupons remaining
00257 Plusbus validity
00258 Plusbus operator
00259 Car park space number
00260 Cycle reservation details
00261 Penalty fare amount
00262 Amount due
"""

# Fields that stand for a whole table of the printed coupon ("Table B2_A" ...).
TABLE_FIELDS = ["B1_" + c for c in "ABCDEF"] + ["B2_" + c for c in "ABCDEFG"] + \
    ["C_" + c for c in "ABCD"] + ["D_" + c for c in "ABCDE"] + \
    ["F_" + c for c in "ABCD"] + ["G_" + c for c in "ABCD"] + ["K_" + c for c in "ABCD"]


def id_text_table(block):
    rows = []
    for line in block.strip().splitlines():
        ident, text = line.split(" ", 1)
        rows.append((ident, text))
    return rows


def literal_texts():
    return dict(id_text_table(LITERALS))


def field_names():
    names = id_text_table(FIELDS) + [(t, "Table " + t) for t in TABLE_FIELDS]
    return names


# --------------------------------------------------------------------------
# Placement geometry shared by every format.
#
# Fonts: "n" normal (3 printer rows a line), "l" little (2 rows), "h"/"H" heading
# (one line only; the builder prints it 3 rows below its top), "N" a normal bold
# that only the Heritage formats use.
# --------------------------------------------------------------------------

FONT_STYLE = {  # code: (font file, point size, heritage height, heritage width)
    "n": ("ARIALN.TTF", "10", "M", "S"),
    "l": ("ARIALN.TTF", "8", "S", "S"),
    "h": ("ARIALNB.TTF", "16", "L", "D"),
    "H": ("ARIALNB.TTF", "20", "L", "D"),
    "N": ("ARIALNB.TTF", "12", "M", "S"),
}
ROW_PITCH = {"n": 3, "N": 3, "l": 2, "h": 3, "H": 3}
COLUMN_DOTS = 16  # X coordinates are in printer dots, 16 to a column


def builder_rows(y, font, count):
    """The printer rows the PECTAB builder gives a placement (see pectab_lines)."""
    first = y + 3 if font in "hH" else y - 1 if font in "lLsS" else y
    step = 2 if font in "lLsS" else 3
    return [first + step * r for r in range(count)]


def row_letter(row):
    return chr(64 + row)


class Placement:
    """One LITERAL or FIELD placement; row 0 means no printable position."""

    def __init__(self, kind, ident, y, col_start, col_end, align, font, rows=1):
        self.kind, self.ident, self.y = kind, ident, y
        self.col_start, self.col_end = col_start, col_end
        self.align, self.font, self.rows = align, font, rows

    def children(self):
        font_file, size, height, width = FONT_STYLE[self.font]
        if self.y == 0:
            # Heritage-only items: no Newbury position at all.
            return [("X_TOP_LEFT", "0"), ("Y_TOP_LEFT", "0"), ("X_BOTTOM_RIGHT", "0"),
                    ("Y_BOTTOM_RIGHT", "0"), ("FONT", font_file), ("SIZE", "0"),
                    ("ALIGN", self.align), ("EMPHASIS", "0"),
                    ("NUMBER_OF_ROWS", str(self.rows)), ("HERITAGE_HEIGHT", height),
                    ("HERITAGE_WIDTH", width), ("HERITAGE_COLUMN_START", "0"),
                    ("HERITAGE_COLUMN_END", "0"), ("NEWBURY_ROW_START", "@"),
                    ("NEWBURY_ROW_END", "@"), ("NEWBURY_FONT_CODE", self.font)]
        rows = builder_rows(self.y, self.font, self.rows)
        return [
            ("X_TOP_LEFT", str((self.col_start - 1) * COLUMN_DOTS)),
            ("Y_TOP_LEFT", str(self.y)),
            ("X_BOTTOM_RIGHT", str(self.col_end * COLUMN_DOTS)),
            ("Y_BOTTOM_RIGHT", str(self.y + self.rows * ROW_PITCH[self.font])),
            ("FONT", font_file), ("SIZE", size), ("ALIGN", self.align), ("EMPHASIS", "0"),
            ("NUMBER_OF_ROWS", str(self.rows)), ("HERITAGE_HEIGHT", height),
            ("HERITAGE_WIDTH", width),
            ("HERITAGE_COLUMN_START", str(self.col_start)),
            ("HERITAGE_COLUMN_END", str(self.col_end)),
            ("NEWBURY_ROW_START", row_letter(rows[0])),
            ("NEWBURY_ROW_END", row_letter(rows[-1])),
            ("NEWBURY_FONT_CODE", self.font),
        ]


def lit(ident, y, col, align, font, texts):
    """A literal placement; its far column follows from the text's printed width."""
    width = len(texts[ident]) * (2 if FONT_STYLE[font][3] == "D" else 1)
    if align == "R":
        return Placement("LITERAL", ident, y, max(1, col - width + 1), col, align, font)
    return Placement("LITERAL", ident, y, col, max(col + width - 1, col + 1), align, font)


def fld(ident, y, col_start, col_end, align, font, rows=1):
    return Placement("FIELD", ident, y, col_start, col_end, align, font, rows)


def hidden(ident):
    """A field the Heritage printers show but the Newbury layout leaves out."""
    return Placement("FIELD", ident, 0, 0, 0, "L", "n")


# --------------------------------------------------------------------------
# The 15 formats Bramholt prints. Columns 1 to 43, rows 1 to 49; labels in the
# little font sit two rows above the value they name. Fields are listed in ID
# order as the industry files them; literals top to bottom.
# --------------------------------------------------------------------------

SUPPORTED_NAMES = [
    ("P02", "Newbury specific printer test"),
    ("X01", "Anytime - Single"),
    ("X02", "Anytime - Return"),
    ("X03", "Anytime - Day Single"),
    ("X04", "Anytime - Day Return"),
    ("X05", "Off-Peak Single"),
    ("X06", "Off-Peak Return"),
    ("X07", "Off-Peak Day Single"),
    ("X08", "Off-Peak Day Return"),
    ("X09", "Super Off-Peak Return"),
    ("X10", "Advance"),
    ("X11", "Advance Reservations"),
    ("B2", "London Area Travelcard less than or equal to 7 days"),
    ("G", "Reservation"),
    ("K1", "Supplement"),
]

# Fields at the foot of every sold ticket: audit line, issue stamp, booking reference.
def foot(y=44):
    return [fld("00191", y + 4, 1, 30, "L", "l"),
            fld("00209", y, 1, 30, "L", "l"),
            fld("00219", y + 2, 1, 14, "L", "l"),
            fld("00220", y + 2, 20, 43, "R", "l")]


def p02(t):
    # Alignment marks in the corners and beside the text block, then the test text.
    marks = [(2, 1), (40, 1), (40, 5), (49, 5), (2, 42), (49, 42)]
    literals = [Placement("LITERAL", "00197", y, c, c + 1, "L", "n") for y, c in marks]
    return literals, [fld("00231", 7, 1, 43, "L", "n", 8)]


def walk_up_ticket(t, fmt):
    """X01 to X09: the walk-up fares. Returns carry a direction, open returns an expiry."""
    returns = fmt in ("X02", "X04", "X06", "X08", "X09")
    expires = fmt in ("X01", "X02", "X05", "X06")
    literals = [lit("00010", 8, 1, "L", "l", t),          # FROM
                lit("00008", 13, 42, "R", "l", t),        # START DATE
                lit("00011", 13, 1, "L", "l", t)]         # TO
    if expires:
        literals.append(lit("00009", 18, 42, "R", "l", t))  # VALID UNTIL
    literals.append(lit("00012", 18, 1, "L", "l", t))     # ROUTE
    fields = [
        fld("00118", 1, 42, 43, "R", "H"),
        fld("00128", 19, 33, 42, "R", "n") if expires else None,
        hidden("00139"), hidden("00155"),
        fld("00171", 14, 33, 42, "R", "n"),
        fld("00207", 9, 1, 28, "L", "n"),
        fld("00208", 14, 1, 28, "L", "n"),
        fld("00210", 23, 1, 30, "L", "l", 2),
        fld("00211", 1, 1, 30, "L", "H"),
        fld("00213", 9, 33, 42, "R", "n") if returns else None,
        fld("00214", 19, 1, 30, "L", "n"),
        fld("00215", 27, 1, 43, "L", "l"),
        fld("00217", 22, 38, 42, "R", "n"),
        fld("00237", 29, 1, 30, "L", "l", 5),
        fld("00253", 35, 31, 42, "R", "h"),
    ] + foot()
    return literals, [f for f in fields if f]


def advance(t):
    # X10 trades the restrictions line for the four-row reservation summary.
    literals = [lit("00010", 8, 1, "L", "l", t), lit("00008", 13, 42, "R", "l", t),
                lit("00011", 13, 1, "L", "l", t), lit("00012", 18, 1, "L", "l", t)]
    fields = [
        fld("00118", 1, 42, 43, "R", "H"),
        fld("00120", 31, 35, 43, "R", "l"),
        hidden("00139"),
        fld("00142", 29, 35, 43, "R", "l"),
        hidden("00155"),
        fld("00171", 14, 33, 42, "R", "n"),
        fld("00207", 9, 1, 28, "L", "n"),
        fld("00208", 14, 1, 28, "L", "n"),
        fld("00210", 23, 1, 30, "L", "l", 2),
        fld("00211", 1, 1, 30, "L", "H"),
        fld("00214", 19, 1, 30, "L", "n"),
        fld("00217", 22, 38, 42, "R", "n"),
        fld("00218", 27, 1, 33, "L", "l", 4),
        fld("00237", 35, 1, 30, "L", "l", 5),
        fld("00253", 35, 31, 42, "R", "h"),
    ] + foot(45)
    return literals, fields


def advance_reservations(t):
    # Up to two reservations of five lines each; no printed labels.
    fields = [
        hidden("00104"), hidden("00105"),
        fld("00120", 11, 35, 43, "R", "l"),
        hidden("00130"),
        fld("00142", 9, 35, 43, "R", "l"),
        hidden("00144"), hidden("00147"), hidden("00166"), hidden("00183"),
        fld("00228", 9, 1, 33, "L", "l", 10),
        fld("G_A", 30, 1, 43, "L", "l"),
        fld("G_B", 33, 1, 20, "L", "l", 2),
        fld("G_D", 4, 1, 43, "L", "n"),
    ] + foot()[1:]
    return [], fields


def travelcard(t):
    literals = [lit("00010", 8, 1, "L", "l", t), lit("00008", 13, 42, "R", "l", t),
                lit("00011", 13, 1, "L", "l", t), lit("00009", 18, 42, "R", "l", t),
                lit("00012", 18, 1, "L", "l", t)]
    fields = [
        fld("00127", 31, 1, 30, "L", "l"),
        hidden("00130"),
        hidden("00144"), hidden("00147"),
        fld("00162", 33, 1, 30, "L", "l"),
        fld("00171", 14, 33, 42, "R", "n"),
        fld("00206", 1, 1, 4, "L", "H"),
        fld("00207", 9, 1, 28, "L", "n"),
        fld("00208", 14, 1, 28, "L", "n"),
        fld("00210", 23, 1, 30, "L", "l", 2),
        fld("00211", 1, 6, 30, "L", "H"),
        fld("00214", 19, 1, 30, "L", "n"),
        fld("00215", 29, 1, 43, "L", "l"),
        fld("00243", 27, 1, 43, "L", "l"),
        fld("00252", 19, 33, 42, "R", "n"),
        fld("00253", 35, 31, 42, "R", "h"),
        fld("B2_G", 35, 1, 30, "L", "l"),
    ] + foot()
    return literals, fields


def reservation(t):
    fields = [
        hidden("00104"), hidden("00105"),
        fld("00120", 11, 35, 43, "R", "l"),
        hidden("00130"), hidden("00139"),
        fld("00142", 9, 35, 43, "R", "l"),
        hidden("00144"), hidden("00147"), hidden("00155"), hidden("00166"),
        hidden("00183"),
        fld("00250", 9, 1, 33, "L", "l", 10),
        fld("00253", 35, 31, 42, "R", "h"),
        fld("G_A", 30, 1, 43, "L", "l"),
        fld("G_B", 33, 1, 20, "L", "l", 2),
        fld("G_D", 2, 1, 30, "L", "n", 2),
    ] + foot()[1:]
    return [], fields


def supplement(t):
    literals = [lit("00010", 8, 1, "L", "l", t),          # FROM
                lit("00044", 8, 42, "R", "l", t),         # DIRECTION
                lit("00011", 13, 1, "L", "l", t),         # TO
                lit("00047", 13, 42, "R", "l", t),        # VALID ON
                lit("00005", 18, 1, "L", "l", t),         # TICKET TYPE
                lit("00045", 18, 42, "R", "l", t),        # VALIDITY
                lit("00046", 23, 1, "L", "l", t),         # WITH TICKET
                lit("00023", 23, 42, "R", "l", t),        # RESERVATION
                lit("00038", 28, 1, "L", "l", t),         # SPECIMEN
                lit("00013", 33, 42, "R", "l", t),        # PRICE
                lit("00116", 37, 41, "R", "h", t)]        # SUPPLEMENT
    fields = [
        fld("00101", 24, 1, 20, "L", "n"),
        hidden("00104"),
        fld("00115", 4, 30, 42, "R", "n"),
        fld("00120", 31, 1, 30, "L", "l"),
        hidden("00130"), hidden("00139"),
        fld("00142", 24, 32, 42, "R", "n"),
        hidden("00144"), hidden("00155"),
        fld("00171", 14, 33, 42, "R", "n"),
        fld("00175", 1, 1, 28, "L", "h"),
        fld("00177", 19, 1, 30, "L", "n"),
        fld("00189", 19, 32, 42, "R", "n"),
        fld("00207", 9, 1, 28, "L", "n"),
        fld("00208", 14, 1, 28, "L", "n"),
        fld("00253", 34, 31, 42, "R", "n"),
        fld("K_D", 9, 33, 42, "R", "n"),
    ] + foot()
    return literals, sorted(fields, key=lambda p: p.ident)


def supported_layouts(texts):
    layouts = {"P02": p02(texts), "X10": advance(texts), "X11": advance_reservations(texts),
               "B2": travelcard(texts), "G": reservation(texts), "K1": supplement(texts)}
    for n in range(1, 10):
        layouts["X%02d" % n] = walk_up_ticket(texts, "X%02d" % n)
    for fmt, (literals, fields) in layouts.items():
        layouts[fmt] = (literals, sorted(fields, key=lambda p: p.ident))
    return layouts


# --------------------------------------------------------------------------
# Formats Bramholt does not print. They keep the data set whole; their layouts
# are sketched from a seeded generator, so they are stable from run to run.
# --------------------------------------------------------------------------

OTHER_FORMATS = [
    ("P01", "Printer test"), ("P03", "Printer test - magnetic stripe"),
    ("P04", "Printer test - head alignment"),
    ("A1", "Season - Weekly"), ("A2", "Season - Monthly"), ("A3", "Season - Annual"),
    ("A4", "Season - Flexi"),
    ("B1", "London Area Travelcard - One Day"), ("B3", "London Area Travelcard - Period"),
    ("B4", "Travelcard Season"),
    ("C1", "Rover"), ("C2", "Ranger"), ("C3", "Rover - Multi-day"), ("C4", "Explorer"),
    ("D1", "Railcard"), ("D2", "Railcard - Renewal"), ("D3", "Railcard - Replacement"),
    ("E1", "Excess Fare"), ("E2", "Excess - Upgrade"),
    ("F1", "Penalty Fare"), ("F2", "Unpaid Fare Notice"), ("F3", "Refund Voucher"),
    ("H1", "Car Park - Daily"), ("H2", "Car Park - Season"),
    ("J1", "Cycle Reservation"), ("J2", "Sleeper Reservation"),
    ("K2", "Supplement - First Class Upgrade"), ("K3", "Supplement - Weekend First"),
    ("L1", "Left Luggage"), ("L2", "Lost Property Receipt"),
    ("M1", "Multi-modal - Plusbus"), ("M2", "Multi-modal - Plusbus Season"),
    ("N1", "Group Travel"), ("N2", "Group Travel - Leader"),
    ("Q1", "Carnet"),
    ("R1", "Receipt"), ("R2", "Receipt - Card Payment"), ("R3", "Receipt - Cash"),
    ("S1", "Seat Reservation - Complimentary"), ("S2", "Staff Privilege Ticket"),
    ("S3", "Staff Pass"),
    ("T1", "Through Ticket - Ferry"), ("T2", "Through Ticket - Bus"),
    ("U1", "Upgrade Voucher"), ("V1", "Travel Voucher"),
    ("W1", "Warrant"), ("W2", "Warrant - Forces"),
    ("Y01", "Anytime - Single (Heritage)"), ("Y02", "Anytime - Return (Heritage)"),
    ("Y03", "Anytime - Day Single (Heritage)"), ("Y04", "Anytime - Day Return (Heritage)"),
    ("Y05", "Off-Peak Single (Heritage)"), ("Y06", "Off-Peak Return (Heritage)"),
    ("Y07", "Off-Peak Day Single (Heritage)"), ("Y08", "Off-Peak Day Return (Heritage)"),
    ("Y09", "Super Off-Peak Return (Heritage)"), ("Y10", "Advance (Heritage)"),
    ("X12", "Advance - Flexible"), ("X13", "Advance - Group"), ("X14", "Advance - Sleeper"),
    ("Z1", "Miscellaneous Charges"), ("Z2", "Miscellaneous - Penalty"),
]

LABEL_LITERALS = ["%05d" % n for n in range(2, 212) if n not in (17, 38, 157, 197)]


def heading_literal(name, texts):
    """The longest label that the format's name spells out, e.g. CAR PARK."""
    words = " %s " % name.split(" (")[0].upper()
    found = [i for i in LABEL_LITERALS if len(texts[i]) > 2 and " %s " % texts[i] in words]
    return max(found, key=lambda i: (len(texts[i]), i)) if found else "00005"


def sketched_layout(fmt, name, texts, field_ids):
    """Heading, then label-over-value pairs in two columns, then a few free lines."""
    rng = random.Random("ccstx-" + fmt)
    spare = [f for f in field_ids if f != "00212"]
    rng.shuffle(spare)
    literals = [lit(heading_literal(name, texts), 1, 1, "L", rng.choice("hH"), texts)]
    if fmt.startswith("R"):
        literals.append(lit("00017" if fmt == "R2" else "00016", 4, 43, "R", "N", texts))
    fields = []
    row = 7
    while row <= 34:
        for left, right in ((1, 21), (23, 43)):
            label = rng.choice(LABEL_LITERALS)
            if len(texts[label]) <= right - left + 1:
                align = "L" if left == 1 else "R"
                literals.append(lit(label, row + 1, left if align == "L" else right,
                                    align, "l", texts))
            font = rng.choice("nnnNl")
            count = rng.choice((1, 1, 1, 2)) if font != "N" else 1
            fields.append(fld(spare.pop(), row + 2, left, right, rng.choice("LR"), font, count))
        row += 5 + (3 if any(f.rows > 1 for f in fields[-2:]) else 0)
    for _ in range(rng.randint(1, 4)):
        fields.append(hidden(spare.pop()))
    for y in (44, 46):
        fields.append(fld(spare.pop(), y, 1, 43, "L", "l", rng.choice((1, 1, 2))))
    boxes = [(rng.randint(0, 8) * COLUMN_DOTS, rng.randint(1, 20),
              rng.randint(30, 43) * COLUMN_DOTS, rng.randint(25, 49))
             for _ in range(rng.randint(0, 3))]
    return literals, sorted(fields, key=lambda p: p.ident), boxes


# --------------------------------------------------------------------------
# Images: small 1-bit bitmaps (logos, borders, marks) carried as base64 BMP.
# --------------------------------------------------------------------------

def bmp_1bit(width, height, ink):
    stride = (width + 31) // 32 * 4
    rows = []
    for y in range(height - 1, -1, -1):  # BMP rows run bottom-up
        bits = bytearray(stride)
        for x in range(width):
            if ink(x, y):
                bits[x // 8] |= 0x80 >> (x % 8)
        rows.append(bytes(bits))
    pixels = b"".join(rows)
    offset = 14 + 40 + 8
    header = struct.pack("<2sIHHI", b"BM", offset + len(pixels), 0, 0, offset)
    info = struct.pack("<IiiHHIIiiII", 40, width, height, 1, 1, 0, len(pixels),
                       2835, 2835, 2, 2)
    palette = b"\xff\xff\xff\x00\x00\x00\x00\x00"  # 0 white, 1 black
    return header + info + palette + pixels


def double_arrow(w, h):
    def ink(x, y):
        band = h // 5
        top, bottom = band <= y < 2 * band, 3 * band <= y < 4 * band
        slope = abs((x - w / 2) * h / w - (y - h / 2)) < band / 2
        return ((top and x > w // 5) or (bottom and x < 4 * w // 5)
                or (slope and w // 4 < x < 3 * w // 4))
    return ink


def roundel(w, h):
    def ink(x, y):
        d = ((x - w / 2) / (w / 2)) ** 2 + ((y - h / 2) / (h / 2)) ** 2
        return 0.45 < d < 0.95 or (abs(y - h / 2) < h / 10 and w / 10 < x < 9 * w / 10)
    return ink


def frame(w, h):
    return lambda x, y: x < 2 or y < 2 or x >= w - 2 or y >= h - 2


def hatch(w, h):
    return lambda x, y: (x + y) % 8 < 2


def chequer(w, h):
    return lambda x, y: (x // 6 + y // 6) % 2 == 0


def diamond(w, h):
    return lambda x, y: abs(x - w / 2) / w + abs(y - h / 2) / h < 0.45


def bars(w, h):
    return lambda x, y: (x * 7 // w) % 2 == 0 and h // 6 < y < 5 * h // 6


IMAGES = [  # name, width, height, painter
    ("National Rail double arrow", 96, 48, double_arrow),
    ("National Rail double arrow, small", 48, 24, double_arrow),
    ("Travelcard logo", 96, 48, roundel), ("Travelcard logo, small", 48, 24, roundel),
    ("Underground roundel", 64, 64, roundel), ("Plusbus logo", 96, 32, bars),
    ("Ferry logo", 64, 32, hatch), ("Bus logo", 64, 32, bars),
    ("Orange stock border", 200, 120, frame), ("Receipt border", 200, 160, frame),
    ("Reservation border", 200, 120, frame), ("Season border", 200, 120, frame),
    ("Void overprint", 160, 64, hatch), ("Specimen overprint", 160, 64, hatch),
    ("Duplicate overprint", 160, 64, hatch), ("Cancelled overprint", 160, 64, hatch),
    ("Zone map 1-2", 120, 80, chequer), ("Zone map 1-4", 120, 80, chequer),
    ("Zone map 1-6", 120, 80, chequer), ("Zone map 1-9", 120, 80, chequer),
    ("First class mark", 48, 48, diamond), ("Standard class mark", 48, 48, diamond),
    ("Quiet coach mark", 48, 48, diamond), ("Cycle mark", 48, 48, roundel),
    ("Wheelchair mark", 48, 48, roundel), ("Sleeper mark", 48, 48, bars),
    ("Railcard mark", 64, 32, bars), ("Group mark", 64, 32, chequer),
    ("Staff mark", 64, 32, hatch), ("Forces mark", 64, 32, diamond),
    ("Head alignment pattern", 320, 40, chequer), ("Stripe test pattern", 320, 40, bars),
    ("Print density pattern", 320, 40, hatch), ("Car park display", 160, 96, frame),
    ("Left luggage tag", 120, 64, frame), ("Carnet strip", 240, 48, bars),
    ("Security pattern A", 200, 60, hatch), ("Security pattern B", 200, 60, chequer),
]


# --------------------------------------------------------------------------
# XML writing: one line, no whitespace between elements, ASCII only.
# --------------------------------------------------------------------------

def escape(text):
    return (text.replace("&", "&amp;").replace("<", "&lt;").replace(">", "&gt;")
            .replace("'", "&#39;").replace('"', "&quot;"))


def el(name, content="", **attrs):
    attr = "".join(' %s="%s"' % (k, escape(v)) for k, v in attrs.items())
    if content == "":
        return "<%s%s/>" % (name, attr)
    return "<%s%s>%s</%s>" % (name, attr, content, name)


def txt(name, text):
    return el(name, escape(text))


def placements_xml(placements):
    seen = {}
    out = []
    for p in placements:
        seen[p.ident] = seen.get(p.ident, 0) + 1
        body = "".join(txt(k, v) for k, v in p.children())
        out.append(el(p.kind, body, ID=p.ident, OCCURANCE=str(seen[p.ident])))
    return "".join(out)


def format_xml(fmt, name, literals, fields, boxes=(), stripe="Y"):
    box_xml = "".join(
        el("BOX", txt("X_TOP_LEFT", str(a)) + txt("Y_TOP_LEFT", str(b)) +
           txt("X_BOTTOM_RIGHT", str(c)) + txt("Y_BOTTOM_RIGHT", str(d)) +
           txt("LINE_WIDTH", "1"), ID=str(i + 1))
        for i, (a, b, c, d) in enumerate(boxes))
    return el("FORMAT",
              txt("NOTES", name) + txt("ORANGE_COMMON_STOCK", "Y") +
              txt("ENCODE_MAG_STRIP", stripe) +
              el("FORMAT_LITERALS", placements_xml(literals)) +
              el("FORMAT_FIELDS", placements_xml(fields)) +
              el("FORMAT_BOXES", box_xml), ID=fmt)


def release_note(length):
    """The data set's release note, written out to exactly `length` characters.

    Its length is what brings the document to the size the program expects."""
    head = ("CCST X %s revision %s, live from 21/09/2012. Layouts for the Newbury "
            "ticket printer and the Heritage printers. Changes in this revision:"
            % (CCST_X_VERSION, CCST_X_REVISION))
    entries = ["Format %s (%s) reviewed." % (f, n) for f, n in SUPPORTED_NAMES + OTHER_FORMATS]
    note = head
    for entry in entries:
        if len(note) + 1 + len(entry) + 12 > length:
            break
        note += " " + entry
    tail = " End of notes"
    if len(note) + len(tail) > length:
        raise SystemExit("the document is too large for its release note: %d characters "
                         "to spare" % length)
    return note + tail + "." * (length - len(note) - len(tail))


def document(note):
    texts = literal_texts()
    names = field_names()
    field_ids = [i for i, _ in names]
    layouts = supported_layouts(texts)
    formats = []
    for fmt, name in SUPPORTED_NAMES:
        literals, fields = layouts[fmt]
        formats.append(format_xml(fmt, name, literals, fields,
                                  stripe="N" if fmt == "P02" else "Y"))
    for fmt, name in OTHER_FORMATS:
        literals, fields, boxes = sketched_layout(fmt, name, texts, field_ids)
        formats.append(format_xml(fmt, name, literals, fields, boxes,
                                  stripe="N" if fmt[0] in "PRL" else "Y"))
    images = "".join(
        el("IMAGE", txt("NOTES", name) + txt("WIDTH", str(w)) + txt("HEIGHT", str(h)) +
           txt("TYPE", "BMP") +
           txt("DATA", base64.b64encode(bmp_1bit(w, h, paint(w, h))).decode("ascii")),
           ID="I%03d" % (i + 1))
        for i, (name, w, h, paint) in enumerate(IMAGES))
    ccst_x = el("CCST_X",
                txt("NOTES", note) + txt("LIVE_FROM", LIVE_FROM) +
                el("LITERALS", "".join(el("LITERAL", txt("TEXT", t), ID=i)
                                       for i, t in texts.items())) +
                el("FIELDS", "".join(el("FIELD", txt("DATA_ITEM", n), ID=i)
                                     for i, n in names)) +
                el("IMAGES", images) + el("FORMATS", "".join(formats)),
                version=CCST_X_VERSION, revision=CCST_X_REVISION)
    root = el("CCST", txt("XML_GENERATED", XML_GENERATED) +
              txt("ASSIST_VERSION", ASSIST_VERSION) +
              txt("ASSIST_ENVIRONMENT", ASSIST_ENVIRONMENT) + ccst_x)
    return (XML_DECLARATION + root).encode("ascii")


def generate():
    """The XML bytes and their base64 text, sized exactly."""
    probe = "x" * 200
    spare = XML_BYTES - len(document(probe)) + len(probe)
    xml = document(release_note(spare))
    encoded = base64.b64encode(xml).decode("ascii")
    lines = [encoded[i:i + B64_LINE] for i in range(0, len(encoded), B64_LINE)]
    return xml, "".join(line + "\n" for line in lines)


# --------------------------------------------------------------------------
# FACTS: what this data set holds, written down apart from the tables above
# that make it. The check compares the parsed document with these, never with
# those tables.
# --------------------------------------------------------------------------

X01_X10 = ["X%02d" % n for n in range(1, 11)]
X01_X11 = X01_X10 + ["X11"]
SUPPORTED = [f for f, _ in SUPPORTED_NAMES]

B64_TEXT_CHARS = 1565855
B64_LINES = 24091
TOTAL_LINES, TOTAL_CHARS, HIGHEST_ROW = 375, 3000, 49

# format: (literal placements, field placements, of these with row "0", PECTAB lines)
FORMAT_COUNTS = {
    "P02": (6, 1, 0, 14), "X01": (5, 18, 2, 27), "X02": (5, 19, 2, 28),
    "X03": (4, 17, 2, 25), "X04": (4, 18, 2, 26), "X05": (5, 18, 2, 27),
    "X06": (5, 19, 2, 28), "X07": (4, 17, 2, 25), "X08": (4, 18, 2, 26),
    "X09": (4, 18, 2, 26), "X10": (4, 19, 2, 30), "X11": (0, 16, 7, 19),
    "B2": (5, 21, 3, 25), "G": (0, 19, 9, 21), "K1": (11, 21, 5, 28),
}

# Placements with a known PECTAB outcome: (format, kind, ID) -> lines (CR LF left off).
WORKED_EXAMPLES = {
    ("X01", "FIELD", "00171"): ["N4202n", "N4292n"],
    ("X10", "FIELD", "00210"): ["V0100l", "X0100l"],
    ("B2", "FIELD", "00206"): ["D0100H"],
    ("K1", "LITERAL", "00116"): ["h4102h"],
    ("X01", "FIELD", "00139"): [],
}
P02_LINES = ["B0100n", "h0100n", "h0500n", "q0500n", "B4200n", "q4200n",
             "G0100n", "J0100n", "M0100n", "P0100n", "S0100n", "V0100n", "Y0100n",
             "\\0100n"]


def formats_with(*groups):
    return [f for g in groups for f in (g if isinstance(g, list) else [g])]


# Field rules: the formats that place each rule's field, with NUMBER_OF_ROWS there,
# and the rows the rule prints for such a placement. A rule field placed anywhere
# else would print rows the PECTAB has no lines for.
RULE_PLACEMENTS = {
    "00118": (X01_X10, 1), "00128": (["X01", "X02", "X05", "X06"], 1),
    "00171": (formats_with(X01_X10, "B2", "K1"), 1), "00206": (["B2"], 1),
    "00209": (formats_with(X01_X11, "B2", "G", "K1"), 1),
    "00210": (formats_with(X01_X10, "B2"), 2),
    "00213": (["X02", "X04", "X06", "X08", "X09"], 1),
    "00214": (formats_with(X01_X10, "B2"), 1),
    "00215": (formats_with(X01_X10[:9], "B2"), 1), "00217": (X01_X10, 1),
    "00218": (["X10"], 4), "00219": (SUPPORTED[1:], 1), "00220": (SUPPORTED[1:], 1),
    "00228": (["X11"], 10), "00231": (["P02"], 8), "00250": (["G"], 10),
    "00252": (["B2"], 1), "00253": (formats_with(X01_X10, "B2", "G", "K1"), 1),
    "G_A": (["G", "X11"], 1), "G_B": (["G", "X11"], 2), "G_D": (["G", "X11"], 2),
    "00102": ([], 0), "00122": ([], 0), "00123": ([], 0), "00124": ([], 0),
    "00126": ([], 0), "00150": ([], 0), "00155": ([], 0), "00172": ([], 0),
    "00212": ([], 0), "00230": ([], 0), "B2_A": ([], 0), "B2_B": ([], 0),
    "B2_C": ([], 0), "G_C": ([], 0),
}
RULE_NUMBER_OF_ROWS_EXCEPTIONS = {("G_D", "X11"): 1}


def rule_rows(field, fmt, number_of_rows):
    """Rows a field rule appends for a placement (mandatory reservation in X11)."""
    fixed = {"00171": 2, "00172": 2, "00210": 2, "00218": 4, "00228": 10, "00250": 10,
             "G_B": 2}
    if field == "00206":
        return number_of_rows  # logo, then the fallback's blank rows
    if field == "00231":
        return max(number_of_rows, 2)
    if field == "G_D":
        return 1 if fmt == "X11" else 2
    return fixed.get(field, 1)


# Columns the renderer falls back to for fields without a rule, and the fields
# that have neither (they print NUMBER_OF_ROWS blank rows).
COUPON_COLUMN_FIELDS = {
    "K_D", "00101", "00115", "00116", "00123", "00124", "00126", "00128", "00139",
    "00142", "00148", "00150", "00155", "00171", "00172", "00175", "00177", "00178",
    "00180", "00189", "00207", "00208", "00210", "00211", "00214", "00215", "00229",
    "00243"}
FALLBACK_PLACEMENTS = {  # field: (formats, NUMBER_OF_ROWS)
    "00207": (formats_with(X01_X10, "B2", "K1"), 1),
    "00208": (formats_with(X01_X10, "B2", "K1"), 1),
    "00211": (formats_with(X01_X10, "B2"), 1),
    "00142": (["X10", "X11", "G", "K1"], 1), "00243": (["B2"], 1),
    "00101": (["K1"], 1), "00115": (["K1"], 1), "00175": (["K1"], 1),
    "00177": (["K1"], 1), "00189": (["K1"], 1), "K_D": (["K1"], 1),
    "00191": (formats_with(X01_X10, "B2", "K1"), 1),
    "00120": (["X10", "X11", "G", "K1"], 1), "00237": (X01_X10, 5),
    "00127": (["B2"], 1), "00162": (["B2"], 1), "B2_G": (["B2"], 1),
}
PLACEMENT_CHILDREN = [
    "X_TOP_LEFT", "Y_TOP_LEFT", "X_BOTTOM_RIGHT", "Y_BOTTOM_RIGHT", "FONT", "SIZE", "ALIGN",
    "EMPHASIS", "NUMBER_OF_ROWS", "HERITAGE_HEIGHT", "HERITAGE_WIDTH",
    "HERITAGE_COLUMN_START", "HERITAGE_COLUMN_END", "NEWBURY_ROW_START", "NEWBURY_ROW_END",
    "NEWBURY_FONT_CODE"]
HIDDEN_EVERYWHERE = ["00139", "00155"]  # row "0" in each of HIDDEN_IN
HIDDEN_IN = formats_with(X01_X10, "G", "K1")
# The reservation summary of X10 spans columns 1 to 33, left-aligned.
X10_00218 = {"ALIGN": "L", "HERITAGE_COLUMN_START": "1", "HERITAGE_COLUMN_END": "33"}


# --------------------------------------------------------------------------
# The check
# --------------------------------------------------------------------------

class Problems(list):
    def expect(self, condition, message):
        if not condition:
            self.append(message)


def val(text):
    digits = ""
    for ch in text.strip():
        if not ch.isdigit():
            break
        digits += ch
    return int(digits) if digits else 0


def newbury_row(text):
    return chr(64 + int(text)) if text in {str(n) for n in range(1, 54)} else ""


def pectab_lines(placement):
    """PECTAB definition lines of one placement, as the program's builder writes them.

    Returns (lines, rows) or None for a placement without a printable position."""
    get = {c.tag.upper(): c.text or "" for c in placement}
    align = {"L": "0", "R": "2"}.get(get["ALIGN"].upper(), "1")
    column = get["HERITAGE_COLUMN_END" if align == "2" else "HERITAGE_COLUMN_START"]
    column = column.rjust(2, "0")
    row, font = get["Y_TOP_LEFT"], get["NEWBURY_FONT_CODE"]
    if row == "0" or column == "00":
        return None
    if font.lower() == "h":
        row = str(val(row) + 3)
    elif font.lower() in ("l", "s"):
        row = str(val(row) - 1)
    lines, rows = [], []
    for r in range(val(get["NUMBER_OF_ROWS"])):
        if r == 0:
            number = row
        elif font.lower() in ("l", "s"):
            number = str(val(row) + 2 * r)
        elif font.lower() in ("n", "b", "w"):
            number = str(val(row) + 3 * r)
        else:
            number = "?"  # no row is defined for later rows of other fonts
        rows.append(number)
        lines.append(newbury_row(number) + column + "0" + align + font)
        if placement.tag == "FIELD" and placement.get("ID") in ("00171", "00172"):
            lines.append(newbury_row(number) + column + "9" + align + font)
    return lines, rows


def occupied(placement, rows):
    """Printer rows and columns a placement covers, for the overlap check."""
    get = {c.tag: c.text for c in placement}
    font = get["NEWBURY_FONT_CODE"]
    covered = set()
    for row in rows:
        r = int(row)
        covered |= set(range(r - 3, r + 1)) if font in "hH" else set(
            range(r, r + (2 if font == "l" else 3)))
    return covered, range(int(get["HERITAGE_COLUMN_START"]), int(get["HERITAGE_COLUMN_END"]) + 1)


def check_structure(raw, root, p):
    p.expect(raw.startswith(XML_DECLARATION.encode() + b"<CCST>"), "declaration or root")
    p.expect(all(b < 128 for b in raw), "the document is not all ASCII")
    p.expect(b"\n" not in raw and b"\r" not in raw, "the document is not one line")
    p.expect(b"> <" not in raw and b">\t<" not in raw, "whitespace between elements")
    for element in root.iter():
        if len(element):
            p.expect(element.text is None, "text inside <%s> besides its children" % element.tag)
        for child in element:
            p.expect(child.tail is None, "text after <%s>" % child.tag)
    p.expect([c.tag for c in root] == ["XML_GENERATED", "ASSIST_VERSION",
                                       "ASSIST_ENVIRONMENT", "CCST_X"], "children of CCST")
    header = {c.tag: c.text for c in root}
    p.expect(header.get("XML_GENERATED") == XML_GENERATED, "XML_GENERATED")
    p.expect(header.get("ASSIST_VERSION") == ASSIST_VERSION, "ASSIST_VERSION")
    p.expect(header.get("ASSIST_ENVIRONMENT") == "Live", "ASSIST_ENVIRONMENT is not Live")
    ccst_x = root.find("CCST_X")
    p.expect(ccst_x.attrib == {"version": "06-00", "revision": "A"}, "CCST_X attributes")
    p.expect([c.tag for c in ccst_x] == ["NOTES", "LIVE_FROM", "LITERALS", "FIELDS",
                                         "IMAGES", "FORMATS"], "children of CCST_X")
    p.expect(ccst_x.findtext("LIVE_FROM") == "2012-09-21", "LIVE_FROM")


def check_tables(raw, ccst_x, p):
    literals = ccst_x.find("LITERALS")
    ids = [l.get("ID") for l in literals]
    p.expect(len(ids) == 211 and len(set(ids)) == 211, "211 unique literals")
    for l in literals:
        i = l.get("ID")
        p.expect(len(i) == 5 and i.isdigit() and i >= "00002", "literal ID %s" % i)
        p.expect([c.tag for c in l] == ["TEXT"], "literal %s has one child TEXT" % i)
        p.expect(1 <= len(l.findtext("TEXT") or "") <= 67, "literal %s text length" % i)
    texts = {l.get("ID"): l.findtext("TEXT") for l in literals}
    p.expect(texts.get("00017") == "CARDHOLDER'S COPY", "literal 00017")
    p.expect(b'<LITERAL ID="00017"><TEXT>CARDHOLDER&#39;S COPY</TEXT>' in raw,
             "literal 00017 is not written with a character reference")
    p.expect(texts.get("00157") == "&" and b"<TEXT>&amp;</TEXT>" in raw, "literal 00157")
    p.expect(texts.get("00197") == "X", "literal 00197")
    fields = [f.get("ID") for f in ccst_x.find("FIELDS")]
    p.expect(len(fields) == 195 and len(set(fields)) == 195, "195 unique fields")
    p.expect("00212" not in fields, "field 00212 must not exist")
    p.expect(all(f.findtext("DATA_ITEM") for f in ccst_x.find("FIELDS")), "DATA_ITEM")
    p.expect(len(ccst_x.find("IMAGES")) == 38, "38 images")
    formats = [f.get("ID") for f in ccst_x.find("FORMATS")]
    p.expect(len(formats) == 77 and len(set(formats)) == 77, "77 unique formats")
    for other in ("P01", "P03", "A1", "B1", "Y01"):
        p.expect(other in formats, "format %s" % other)
    return texts, set(fields)


def check_placement_children(fmt, placement, supported, p):
    names = [c.tag for c in placement]
    where = "%s %s %s" % (fmt, placement.tag, placement.get("ID"))
    p.expect(names == PLACEMENT_CHILDREN, where + ": children or their order")
    p.expect(placement.get("OCCURANCE") is not None, where + ": OCCURANCE")
    p.expect(all(c.text and len(c) == 0 for c in placement), where + ": empty child")
    if not supported:
        return
    get = {c.tag: c.text for c in placement}
    p.expect(get["NEWBURY_FONT_CODE"] in ("h", "H", "l", "n"), where + ": font code")
    p.expect(get["ALIGN"] in ("L", "R") and get["EMPHASIS"] == "0", where + ": ALIGN")
    p.expect(get["SIZE"] in ("0", "8", "10", "12", "16", "20"), where + ": SIZE")
    p.expect(get["NUMBER_OF_ROWS"] in ("1", "2", "4", "5", "8", "10"), where + ": rows")
    p.expect(get["HERITAGE_HEIGHT"] in "SML" and get["HERITAGE_WIDTH"] in "SD",
             where + ": heritage size")
    start, end = get["HERITAGE_COLUMN_START"], get["HERITAGE_COLUMN_END"]
    if get["Y_TOP_LEFT"] == "0":
        p.expect(placement.tag == "FIELD", where + ": row 0 on a literal")
        p.expect(start == "0" and end == "0", where + ": row 0 with a column")
    else:
        p.expect(1 <= val(get["Y_TOP_LEFT"]) <= 49, where + ": Y_TOP_LEFT")
        p.expect(1 <= val(start) <= 42 and 2 <= val(end) <= 43 and val(start) < val(end),
                 where + ": columns")
    multi = get["NUMBER_OF_ROWS"] != "1"
    p.expect(not multi or get["NEWBURY_FONT_CODE"] in ("l", "s", "n"),
             where + ": several rows in a font without a row step")
    p.expect(placement.tag == "FIELD" or not multi, where + ": literal of several rows")


def check_format(fmt, node, texts, p):
    """Builds the PECTAB of one supported format and counts the rows a render prints."""
    p.expect([c.tag for c in node] == ["NOTES", "ORANGE_COMMON_STOCK", "ENCODE_MAG_STRIP",
                                       "FORMAT_LITERALS", "FORMAT_FIELDS", "FORMAT_BOXES"],
             fmt + ": children of FORMAT")
    p.expect(node.findtext("NOTES") == dict(SUPPORTED_NAMES)[fmt], fmt + ": name")
    p.expect(len(node.find("FORMAT_BOXES")) == 0, fmt + ": boxes")
    literals, fields = list(node.find("FORMAT_LITERALS")), list(node.find("FORMAT_FIELDS"))
    n_lit, n_fld, n_zero, n_lines = FORMAT_COUNTS[fmt]
    p.expect(len(literals) == n_lit, "%s: %d literal placements" % (fmt, len(literals)))
    p.expect(len(fields) == n_fld, "%s: %d field placements" % (fmt, len(fields)))

    lines, ignored, rendered, spans, printed = [], [], 0, [], {}
    for placement in literals + fields:
        check_placement_children(fmt, placement, True, p)
        ident = placement.get("ID")
        built = pectab_lines(placement)
        key = (fmt, placement.tag, ident)
        if key in WORKED_EXAMPLES:
            p.expect((built[0] if built else []) == WORKED_EXAMPLES[key],
                     "%s %s: %s" % (fmt, ident, built and built[0]))
        if built is None:
            ignored.append(ident)
            continue
        own_lines, rows = built
        lines += own_lines
        for row in rows:
            p.expect(row.isdigit() and 1 <= int(row) <= 53, "%s %s: row %s" % (fmt, ident, row))
        for line in own_lines:  # a row letter, two column digits, a font code
            p.expect(len(line) == 6 and line[1:3].isdigit(), "%s %s: line %s" % (fmt, ident, line))
        if all(r.isdigit() for r in rows):
            spans.append((ident, occupied(placement, rows)))
        number_of_rows = val(placement.findtext("NUMBER_OF_ROWS"))
        if placement.tag == "LITERAL":
            p.expect(ident in texts, "%s: literal %s is not defined" % (fmt, ident))
            rendered += 1
            continue
        p.expect(ident not in printed, "%s: field %s placed twice" % (fmt, ident))
        printed[ident] = number_of_rows
        if ident in RULE_PLACEMENTS:
            rows_printed = rule_rows(ident, fmt, number_of_rows)
        elif ident in COUPON_COLUMN_FIELDS:
            rows_printed = 1
        else:
            rows_printed = number_of_rows
        p.expect(rows_printed == len(own_lines),
                 "%s %s: %d rows printed for %d PECTAB lines"
                 % (fmt, ident, rows_printed, len(own_lines)))
        rendered += rows_printed

    p.expect(len(ignored) == n_zero, "%s: %d placements without a position" % (fmt, len(ignored)))
    if fmt in HIDDEN_IN:
        p.expect(all(h in ignored for h in HIDDEN_EVERYWHERE), fmt + ": 00139/00155 not row 0")
    p.expect(not set(ignored) & (set(RULE_PLACEMENTS) - {"00155"}),
             fmt + ": a rule field without a position")
    p.expect(len(lines) == n_lines, "%s: %d PECTAB lines, expected %d"
             % (fmt, len(lines), n_lines))
    p.expect(rendered == len(lines), "%s: a render prints %d rows for %d PECTAB lines"
             % (fmt, rendered, len(lines)))
    for i, (a, (rows_a, cols_a)) in enumerate(spans):
        for b, (rows_b, cols_b) in spans[i + 1:]:
            if rows_a & rows_b and set(cols_a) & set(cols_b):
                p.append("%s: %s and %s overlap on the ticket" % (fmt, a, b))
    return lines, printed


def check_placed_fields(printed, p):
    """Every rule and fallback placement the renderer expects, and nothing else."""
    expected = {}
    for table in (RULE_PLACEMENTS, FALLBACK_PLACEMENTS):
        for field, (formats, rows) in table.items():
            for fmt in formats:
                expected[(fmt, field)] = RULE_NUMBER_OF_ROWS_EXCEPTIONS.get((field, fmt), rows)
    actual = {(fmt, field): rows for fmt in printed for field, rows in printed[fmt].items()}
    for key in sorted(set(expected) | set(actual)):
        p.expect(expected.get(key) == actual.get(key),
                 "%s field %s: NUMBER_OF_ROWS %s, expected %s"
                 % (key[0], key[1], actual.get(key), expected.get(key)))


def check_document(raw):
    p = Problems()
    p.expect(len(raw) == XML_BYTES, "document is %d bytes, expected %d" % (len(raw), XML_BYTES))
    root = ET.fromstring(raw)
    check_structure(raw, root, p)
    ccst_x = root.find("CCST_X")
    texts, field_ids = check_tables(raw, ccst_x, p)

    all_lines, printed, literal_ids = [], {}, set()
    for node in ccst_x.find("FORMATS"):
        fmt = node.get("ID")
        placements = list(node.find("FORMAT_LITERALS")) + list(node.find("FORMAT_FIELDS"))
        for placement in placements:
            ident = placement.get("ID")
            p.expect(ident in (texts if placement.tag == "LITERAL" else field_ids),
                     "%s: %s %s is not defined" % (fmt, placement.tag, ident))
        if fmt not in FORMAT_COUNTS:
            for placement in placements:
                check_placement_children(fmt, placement, False, p)
            continue
        lines, printed[fmt] = check_format(fmt, node, texts, p)
        literal_ids |= {l.get("ID") for l in node.find("FORMAT_LITERALS")}
        if fmt == "P02":
            p.expect(lines == P02_LINES, "P02 PECTAB: %s" % lines)
        if fmt == "X10":
            summary = node.find("FORMAT_FIELDS/FIELD[@ID='00218']")
            p.expect(summary is not None and all(summary.findtext(k) == v
                                                 for k, v in X10_00218.items()),
                     "X10 00218 columns")
        all_lines += lines
    p.expect(sorted(printed) == sorted(SUPPORTED), "supported formats: %s" % sorted(printed))
    check_placed_fields(printed, p)
    p.expect("00038" in literal_ids, "no supported format places literal 00038")
    p.expect(len(all_lines) == TOTAL_LINES and 8 * len(all_lines) == TOTAL_CHARS,
             "%d PECTAB lines in all, expected %d" % (len(all_lines), TOTAL_LINES))
    highest = max(ord(line[0]) - 64 for line in all_lines)
    p.expect(highest == HIGHEST_ROW, "highest row %d, expected %d" % (highest, HIGHEST_ROW))
    fonts = {c.text for c in root.iter("NEWBURY_FONT_CODE")}
    p.expect("N" in fonts, "no format uses font N")
    return p


def check_base64(text, raw, p):
    p.expect(len(text) == B64_TEXT_CHARS, "base64 text is %d characters, expected %d"
             % (len(text), B64_TEXT_CHARS))
    lines = text.split("\n")
    p.expect(lines[-1] == "", "base64 text does not end with LF")
    lines = lines[:-1]
    p.expect(len(lines) == B64_LINES, "%d base64 lines, expected %d" % (len(lines), B64_LINES))
    p.expect(all(len(l) == 64 for l in lines[:-1]), "a base64 line is not 64 characters")
    p.expect(len(lines[-1]) == 4 and lines[-1].endswith("=="), "last base64 line")
    p.expect("\r" not in text, "CR in the base64 text")
    p.expect(base64.b64decode("".join(lines), validate=True) == raw, "base64 does not decode")


def line_counts(raw):
    root = ET.fromstring(raw)
    counts = {}
    for node in root.find("CCST_X/FORMATS"):
        if node.get("ID") in FORMAT_COUNTS:
            built = [pectab_lines(pl) for pl in
                     list(node.find("FORMAT_LITERALS")) + list(node.find("FORMAT_FIELDS"))]
            counts[node.get("ID")] = sum(len(b[0]) for b in built if b)
    return counts


def verify(xml, text):
    p = check_document(xml)
    check_base64(text, xml, p)
    return p


def main():
    parser = argparse.ArgumentParser(description=__doc__.splitlines()[0])
    parser.add_argument("--check", action="store_true",
                        help="verify the data set and that data/ccstx.b64 is current")
    parser.add_argument("--xml", metavar="PATH", help="also write the decoded XML here")
    args = parser.parse_args()

    xml, text = generate()
    problems = verify(xml, text)
    if args.check:
        committed = B64_PATH.read_text(encoding="ascii") if B64_PATH.exists() else None
        problems.expect(committed == text, "%s is not what this script generates; run "
                        "python3 data/generate_ccstx.py" % B64_PATH.name)
    if problems:
        for message in problems:
            print("ccstx: " + message, file=sys.stderr)
        return 1
    if not args.check:
        B64_PATH.write_text(text, encoding="ascii", newline="\n")
    if args.xml:
        Path(args.xml).write_bytes(xml)
    counts = line_counts(xml)
    print("ccstx: %d bytes of XML, %d characters of base64; PECTAB lines %s"
          % (len(xml), len(text), " ".join("%s=%d" % kv for kv in counts.items())))
    return 0


if __name__ == "__main__":
    sys.exit(main())
