// Prints an Access file as JSON, read with the mdb-reader package:
// {"password": string|null, "creationDate": OLE days|null,
//  "tables": [{"name", "columns": [{"name", "type"}], "rows": [[...], ...], "rowCount"}]}
// Null cells come out as null, so they stay distinct from empty texts.
import { readFileSync } from "node:fs";
import MDBReader from "mdb-reader";

const path = process.argv[2];
const headerOnly = process.argv[3] === "--header-only";
if (!path) {
    process.stderr.write("usage: node readmdb.mjs <file.mdb> [--header-only]\n");
    process.exit(2);
}
const reader = new MDBReader(readFileSync(path));
const created = reader.getCreationDate();
const out = {
    password: reader.getPassword(),
    // mdb-reader turns the stored OLE date into a Date as if it were UTC; undo that.
    creationDate: created === null ? null : created.getTime() / 86400000 + 25569,
    tables: [],
};
for (const name of headerOnly ? [] : reader.getTableNames()) {
    const table = reader.getTable(name);
    const columns = table.getColumns().map((c) => ({ name: c.name, type: c.type }));
    const rows = table.getData().map((row) => columns.map((c) => row[c.name]));
    out.tables.push({ name, columns, rows, rowCount: table.rowCount });
}
process.stdout.write(JSON.stringify(out));
