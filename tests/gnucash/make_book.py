#!/usr/bin/python3
"""Writes a GnuCash book with GnuCash's own engine (its Python bindings), for the tests.

Reads a JSON description on stdin:
  {"uri": "xml:///tmp/b.gnucash" | "sqlite3:///tmp/b.gnucash",
   "companyId": "GB123456789",               (optional: the book's options, Business, Company ID)
   "accounts": [{"name": "Income:Sales", "type": "INCOME", "currency": "GBP"}, ...],
   "transactions": [{"date": "2026-01-31", "description": "...", "currency": "GBP",
                     "splits": [["Income:Sales", "-100.00"], ["Assets:Bank", "100.00", "100.00"]]}],
   "generate": {"count": 10000, "from": "2025-01-01", "days": 730},  (optional: that many sales and purchases)
   "scheduled": true,                         (optional: a scheduled transaction with its template)
   "leaveLock": true}                         (optional: end as GnuCash does when it still has the book open)
Parents named in a full name are made with the child's type. A split is [account, value] or
[account, value, quantity]; amounts are decimal text.
"""
import ctypes
import json
import os
import sys
from decimal import Decimal

from gnucash import (GUID, Account, GncNumeric, Session, SessionOpenMode, Split, Transaction)
import gnucash

spec = json.load(sys.stdin)


def numeric(text):
    d = Decimal(text)
    exp = -d.as_tuple().exponent if d.as_tuple().exponent < 0 else 0
    den = 10 ** max(exp, 2)
    return GncNumeric(int(d * den), den)


target = spec["uri"]
sqlite = target.startswith("sqlite3://")
if os.path.exists(target.split("://", 1)[1]):
    os.remove(target.split("://", 1)[1])
session = Session(target, SessionOpenMode.SESSION_NEW_STORE)
if sqlite:
    # GnuCash's SQL back end writes each change as it is committed, into a book it has opened
    # (a new store takes its first contents whole only through a Save As).
    session.end()
    session.destroy()
    session = Session(target, SessionOpenMode.SESSION_NORMAL_OPEN)
book = session.book
table = book.get_table()
root = book.get_root_account()
accounts = {}


def currency(code):
    c = table.lookup("CURRENCY", code)
    if c is None:
        raise SystemExit("unknown currency " + code)
    return c


def account(full, kind="ASSET", code="GBP"):
    if full in accounts:
        return accounts[full]
    parent = root
    if ":" in full:
        parent = account(full.rsplit(":", 1)[0], kind)
    a = Account(book)
    a.BeginEdit()
    a.SetName(full.rsplit(":", 1)[-1])
    a.SetType(getattr(gnucash, "ACCT_TYPE_" + kind))
    a.SetCommodity(currency(code))
    parent.append_child(a)
    a.CommitEdit()
    accounts[full] = a
    return a


for a in spec.get("accounts", []):
    account(a["name"], a.get("type", "ASSET"), a.get("currency", "GBP"))

def generated(g):
    # A trader's day book: sales with output VAT and purchases with input VAT, spread over days.
    import datetime
    start = datetime.date.fromisoformat(g.get("from", "2025-01-01"))
    days = g.get("days", 730)
    for i in range(g["count"]):
        day = start + datetime.timedelta(days=(i * 7919) % days)
        net = Decimal((i * 104729) % 100000) / 100 + 1
        vat = (net / 5).quantize(Decimal("0.01"))
        if i % 3:
            yield {"date": day.isoformat(), "description": "Sale %d" % i,
                   "splits": [["Income:Sales", str(-net)], ["Liabilities:VAT:Output", str(-vat)],
                              ["Assets:Bank", str(net + vat)]]}
        else:
            yield {"date": day.isoformat(), "description": "Purchase %d" % i,
                   "splits": [["Expenses:Supplies", str(net)], ["Liabilities:VAT:Input", str(vat)],
                              ["Assets:Bank", str(-net - vat)]]}


transactions = list(spec.get("transactions", []))
if spec.get("generate"):
    transactions += list(generated(spec["generate"]))
for t in transactions:
    tx = Transaction(book)
    tx.BeginEdit()
    tx.SetCurrency(currency(t.get("currency", "GBP")))
    y, m, d = (int(x) for x in t["date"].split("-"))
    tx.SetDate(d, m, y)
    tx.SetDescription(t.get("description", ""))
    for s in t["splits"]:
        sp = Split(book)
        sp.SetParent(tx)
        sp.SetAccount(account(s[0]))
        sp.SetValue(numeric(s[1]))
        sp.SetAmount(numeric(s[2] if len(s) > 2 else s[1]))
    tx.CommitEdit()

engine = ctypes.CDLL("/usr/lib/x86_64-linux-gnu/gnucash/libgnc-engine.so")
book_ptr = ctypes.c_void_p(int(book.instance))

if spec.get("companyId"):
    engine.qof_book_set_string_option.argtypes = [ctypes.c_void_p, ctypes.c_char_p, ctypes.c_char_p]
    engine.qof_book_set_string_option(book_ptr, b"options/Business/Company ID", spec["companyId"].encode())

if spec.get("scheduled"):
    # A scheduled transaction: GnuCash keeps its template account under the template root and its
    # template transaction's splits in that account, with the real account in the split's slots.
    engine.xaccSchedXactionMalloc.restype = ctypes.c_void_p
    engine.xaccSchedXactionMalloc.argtypes = [ctypes.c_void_p]
    sx = engine.xaccSchedXactionMalloc(book_ptr)
    engine.xaccSchedXactionSetName.argtypes = [ctypes.c_void_p, ctypes.c_char_p]
    engine.xaccSchedXactionSetName(sx, b"Monthly rent")
    glib = ctypes.CDLL("libglib-2.0.so.0")
    glib.g_date_new_dmy.restype = ctypes.c_void_p
    glib.g_date_new_dmy.argtypes = [ctypes.c_int, ctypes.c_int, ctypes.c_int]
    engine.xaccSchedXactionSetStartDate.argtypes = [ctypes.c_void_p, ctypes.c_void_p]
    engine.xaccSchedXactionSetStartDate(sx, glib.g_date_new_dmy(1, 1, 2026))
    engine.gnc_book_get_schedxactions.restype = ctypes.c_void_p
    engine.gnc_book_get_schedxactions.argtypes = [ctypes.c_void_p]
    engine.gnc_sxes_add_sx.argtypes = [ctypes.c_void_p, ctypes.c_void_p]
    engine.gnc_sxes_add_sx(engine.gnc_book_get_schedxactions(book_ptr), sx)
    engine.gnc_book_get_template_root.restype = ctypes.c_void_p
    engine.gnc_book_get_template_root.argtypes = [ctypes.c_void_p]
    troot = engine.gnc_book_get_template_root(book_ptr)
    engine.gnc_account_nth_child.restype = ctypes.c_void_p
    engine.gnc_account_nth_child.argtypes = [ctypes.c_void_p, ctypes.c_int]
    tacct = engine.gnc_account_nth_child(troot, 0)
    engine.qof_instance_get_guid.restype = ctypes.c_void_p
    engine.qof_instance_get_guid.argtypes = [ctypes.c_void_p]
    engine.guid_to_string.restype = ctypes.c_char_p
    engine.guid_to_string.argtypes = [ctypes.c_void_p]
    guid = engine.guid_to_string(engine.qof_instance_get_guid(tacct)).decode()
    g = GUID()
    gnucash.gnucash_core_c.string_to_guid(guid, g.instance)
    template = g.AccountLookup(book)
    tx = Transaction(book)
    tx.BeginEdit()
    tx.SetCurrency(currency("GBP"))
    tx.SetDate(15, 2, 2026)
    tx.SetDescription("Monthly rent (template)")
    for value in ("500.00", "-500.00"):
        sp = Split(book)
        sp.SetParent(tx)
        sp.SetAccount(template)
        sp.SetValue(numeric(value))
        sp.SetAmount(numeric(value))
    tx.CommitEdit()

if not sqlite:
    session.save()
if spec.get("leaveLock"):
    # GnuCash still holding the book: its lock stays (the lock file, or the SQLite gnclock row).
    sys.stdout.flush()
    os._exit(0)
session.end()
session.destroy()
