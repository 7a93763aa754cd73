// mongosh peer for bench/run: the nine calls an operator would type.
const talvo = db.getSiblingDB('TALVO');
talvo.product_fund.createIndex({ FUND_ID: 1 }, { name: 'FUND_ID_1' });
talvo.product_manual_fund.createIndex({ FUND_ID: 1 }, { name: 'FUND_ID_1' });
talvo.product_bond.createIndex({ BOND_ID: 1 }, { name: 'BOND_ID_1' });
talvo.product_manual_bond.createIndex({ BOND_ID: 1 }, { name: 'BOND_ID_1' });
talvo.product_etf.createIndex({ FUND_ID: 1 }, { name: 'FUND_ID_1' });
talvo.product_manual_etf.createIndex({ FUND_ID: 1 }, { name: 'FUND_ID_1' });
talvo.product_equity.createIndex({ FUND_ID: 1 }, { name: 'FUND_ID_1' });
talvo.product_manual_equity.createIndex({ FUND_ID: 1 }, { name: 'FUND_ID_1' });
talvo.company.createIndex({ ID: 1 }, { name: 'ID_1' });
