// Node.js peer for bench/run, on the official driver.
'use strict';
const { MongoClient } = require('mongodb');

const TARGETS = [
  ['product_fund', 'FUND_ID'], ['product_manual_fund', 'FUND_ID'],
  ['product_bond', 'BOND_ID'], ['product_manual_bond', 'BOND_ID'],
  ['product_etf', 'FUND_ID'], ['product_manual_etf', 'FUND_ID'],
  ['product_equity', 'FUND_ID'], ['product_manual_equity', 'FUND_ID'],
  ['company', 'ID'],
];

async function main() {
  const client = new MongoClient(process.env.DB_URI);
  try {
    const db = client.db('TALVO');
    for (const [collection, field] of TARGETS) {
      await db.collection(collection).createIndex({ [field]: 1 }, { name: `${field}_1` });
    }
  } finally {
    await client.close();
  }
}

main().catch((err) => {
  console.error(err);
  process.exit(1);
});
