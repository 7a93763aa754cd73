#!/usr/bin/python3
# PyMongo peer for bench/run: what an operator would write instead.
import os

from pymongo import ASCENDING, MongoClient

TARGETS = [
    ("product_fund", "FUND_ID"), ("product_manual_fund", "FUND_ID"),
    ("product_bond", "BOND_ID"), ("product_manual_bond", "BOND_ID"),
    ("product_etf", "FUND_ID"), ("product_manual_etf", "FUND_ID"),
    ("product_equity", "FUND_ID"), ("product_manual_equity", "FUND_ID"),
    ("company", "ID"),
]

client = MongoClient(os.environ["DB_URI"])
db = client["TALVO"]
for collection, field in TARGETS:
    db[collection].create_index([(field, ASCENDING)], name=field + "_1")
client.close()
