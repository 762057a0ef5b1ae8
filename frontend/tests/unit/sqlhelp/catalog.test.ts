// Integrity of the snippet catalogue: order and ids, categories, a template and
// an example for every database kind, the fixed SQL templates, and templates that
// the editor's snippet mechanism inserts without losing text.

import { describe, expect, it } from 'vitest';
import {
  SQL_HELP_CATEGORIES,
  SQL_HELP_DIALECTS,
  SqlHelpCatalog,
  displayTemplate,
  escapeSnippetText,
  sqlHelpEntriesFor,
  sqlHelpTemplate,
  type SqlHelpEntry,
} from '@/sql/helpCatalog';

const ORDER: [string, string, string][] = [
  ['dt_cast_date', 'Timestamp to Date', 'datetime'],
  ['dt_format_str', 'Format Timestamp to String', 'datetime'],
  ['dt_epoch_to_ts', 'Unix Epoch to Timestamp', 'datetime'],
  ['dt_ts_to_epoch', 'Timestamp to Unix Epoch', 'datetime'],
  ['dt_current', 'Get Current Date & Time', 'datetime'],
  ['dt_add_interval', 'Add Interval to DateTime', 'datetime'],
  ['tz_convert', 'Convert Timezone', 'timezone'],
  ['json_extract', 'Extract JSON Value', 'json'],
  ['cond_coalesce', 'Coalesce (Handle Null)', 'conditionals'],
  ['cond_case', 'CASE WHEN Statement', 'conditionals'],
  ['win_row_number', 'Row Number (Window)', 'window'],
];

const CASE = 'CASE WHEN ${1:condition} THEN ${2:value1} ELSE ${3:value2} END';
const ROWNUM = 'ROW_NUMBER() OVER (PARTITION BY ${1:partition_col} ORDER BY ${2:sort_col})';
const ORACLE_EPOCH = "TO_TIMESTAMP('1970-01-01 00:00:00','YYYY-MM-DD HH24:MI:SS')";

// id -> postgreSQL, mySQL, sqlite, sqlServer, oracle
const SQL_TEMPLATES: Record<string, [string, string, string, string, string]> = {
  dt_cast_date: ['CAST(${1:column} AS DATE)', 'DATE(${1:column})', 'DATE(${1:column})', 'CAST(${1:column} AS DATE)', 'TRUNC(${1:column})'],
  dt_format_str: [
    "TO_CHAR(${1:column}, '${2:YYYY-MM-DD HH24:MI:SS}')",
    "DATE_FORMAT(${1:column}, '${2:%Y-%m-%d %H:%i:%s}')",
    "STRFTIME('${2:%Y-%m-%d %H:%M:%S}', ${1:column})",
    'CONVERT(VARCHAR(${2:19}), ${1:column}, ${3:120})',
    "TO_CHAR(${1:column}, '${2:YYYY-MM-DD HH24:MI:SS}')",
  ],
  dt_epoch_to_ts: [
    'TO_TIMESTAMP(${1:epoch_seconds_col})',
    'FROM_UNIXTIME(${1:epoch_seconds_col})',
    "DATETIME(${1:epoch_seconds_col}, 'unixepoch')",
    "DATEADD(second, ${1:epoch_seconds_col}, '1970-01-01')",
    `${ORACLE_EPOCH} + NUMTODSINTERVAL(\${1:epoch_seconds_col}, 'SECOND')`,
  ],
  dt_ts_to_epoch: [
    'EXTRACT(EPOCH FROM ${1:column})',
    'UNIX_TIMESTAMP(${1:column})',
    "STRFTIME('%s', ${1:column})",
    "DATEDIFF(second, '1970-01-01', ${1:column})",
    "(CAST(${1:column} AS DATE) - TO_DATE('1970-01-01','YYYY-MM-DD')) * 86400",
  ],
  dt_current: ['CURRENT_TIMESTAMP', 'NOW()', "DATETIME('now')", 'GETDATE()', 'CURRENT_TIMESTAMP'],
  dt_add_interval: [
    "${1:column} + INTERVAL '${2:7 days}'",
    'DATE_ADD(${1:column}, INTERVAL ${2:7} ${3:DAY})',
    "DATETIME(${1:column}, '+${2:7} ${3:days}')",
    'DATEADD(${3:day}, ${2:7}, ${1:column})',
    "${1:column} + INTERVAL '${2:7}' ${3:DAY}",
  ],
  tz_convert: [
    "${1:column} AT TIME ZONE '${2:UTC}' AT TIME ZONE '${3:Asia/Ho_Chi_Minh}'",
    "CONVERT_TZ(${1:column}, '${2:UTC}', '${3:Asia/Ho_Chi_Minh}')",
    // Ends in a line break so that the comment cannot swallow the rest of a line.
    "DATETIME(${1:column}, 'localtime') -- Chỉ đổi từ UTC sang múi giờ máy khách local\n",
    "${1:column} AT TIME ZONE '${2:UTC}' AT TIME ZONE '${3:SE Asia Standard Time}'",
    "FROM_TZ(CAST(${1:column} AS TIMESTAMP), '${2:UTC}') AT TIME ZONE '${3:Asia/Ho_Chi_Minh}'",
  ],
  json_extract: [
    "${1:column}->>'${2:key}'",
    "JSON_UNQUOTE(JSON_EXTRACT(${1:column}, '$.${2:key}'))",
    "JSON_EXTRACT(${1:column}, '$.${2:key}')",
    "JSON_VALUE(${1:column}, '$.${2:key}')",
    "JSON_VALUE(${1:column}, '$.${2:key}')",
  ],
  cond_coalesce: [
    'COALESCE(${1:column}, ${2:default_value})',
    'IFNULL(${1:column}, ${2:default_value})',
    'COALESCE(${1:column}, ${2:default_value})',
    'ISNULL(${1:column}, ${2:default_value})',
    'NVL(${1:column}, ${2:default_value})',
  ],
  cond_case: [CASE, CASE, CASE, CASE, CASE],
  win_row_number: [ROWNUM, ROWNUM, ROWNUM, ROWNUM, ROWNUM],
};

const SQL_KINDS = ['postgreSQL', 'mySQL', 'sqlite', 'sqlServer', 'oracle'] as const;

function entry(id: string): SqlHelpEntry {
  const e = SqlHelpCatalog.find((x) => x.id === id);
  if (!e) throw new Error(`no entry ${id}`);
  return e;
}

describe('SqlHelpCatalog', () => {
  it('lists the entries in their fixed order with unique ids, names and known categories', () => {
    expect(SqlHelpCatalog.map((e) => [e.id, e.name, e.category])).toEqual(ORDER);
    expect(new Set(SqlHelpCatalog.map((e) => e.id)).size).toBe(SqlHelpCatalog.length);
    expect(SQL_HELP_CATEGORIES).toEqual(['datetime', 'timezone', 'json', 'conditionals', 'window']);
    for (const e of SqlHelpCatalog) expect(SQL_HELP_CATEGORIES).toContain(e.category);
  });

  it('gives every entry a description and, for all six kinds, a template and an example', () => {
    for (const e of SqlHelpCatalog) {
      expect(e.description.trim(), e.id).not.toBe('');
      expect(Object.keys(e.dialects).sort()).toEqual([...SQL_HELP_DIALECTS].sort());
      for (const kind of SQL_HELP_DIALECTS) {
        const t = e.dialects[kind]!;
        expect(t.code.trim(), `${e.id}/${kind}`).not.toBe('');
        expect(t.example.trim(), `${e.id}/${kind}`).not.toBe('');
        expect(t.example, `${e.id}/${kind} example has a tab stop`).not.toMatch(/\$\{\d/);
      }
    }
  });

  it.each(Object.entries(SQL_TEMPLATES))('%s has the fixed SQL templates', (id, codes) => {
    SQL_KINDS.forEach((kind, i) => expect(entry(id).dialects[kind]?.code, kind).toBe(codes[i]));
  });

  it('holds the full texts of the three entries given word for word', () => {
    const epoch = entry('dt_epoch_to_ts');
    expect(epoch.description).toBe('Đổi số giây/mili giây Unix Epoch thành kiểu DateTime/Timestamp.');
    expect(epoch.dialects.postgreSQL?.example).toBe('TO_TIMESTAMP(created_at_sec) -- hoặc TO_TIMESTAMP(created_at_ms / 1000.0)');
    expect(epoch.dialects.mySQL?.example).toBe('FROM_UNIXTIME(created_at_sec) -- hoặc FROM_UNIXTIME(created_at_ms / 1000)');
    expect(epoch.dialects.sqlite?.example).toBe("DATETIME(created_at, 'unixepoch')");
    expect(epoch.dialects.sqlServer?.example).toBe("DATEADD(second, created_at, '1970-01-01')");
    expect(epoch.dialects.oracle?.example).toBe(`${ORACLE_EPOCH} + NUMTODSINTERVAL(created_at, 'SECOND')`);
    expect(displayTemplate(epoch.dialects.mongoDB!.code)).toBe('{\n  $toDate: "$${1:epoch_seconds_col}"\n}');
    expect(epoch.dialects.mongoDB?.example).toBe('{\n  $toDate: "$createdAt"\n}');

    const now = entry('dt_current');
    expect(now.description).toBe('Lấy thời gian hiện tại của hệ thống database.');
    expect(SQL_KINDS.map((k) => now.dialects[k]?.example)).toEqual([
      'CURRENT_TIMESTAMP -- hoặc NOW()',
      'NOW()',
      "DATETIME('now') -- hoặc CURRENT_TIMESTAMP",
      'GETDATE() -- hoặc CURRENT_TIMESTAMP',
      'CURRENT_TIMESTAMP -- hoặc SYSDATE',
    ]);
    expect(displayTemplate(now.dialects.mongoDB!.code)).toBe('$$NOW');
    expect(now.dialects.mongoDB?.example).toBe('$$NOW');

    const json = entry('json_extract');
    expect(json.description).toBe('Trích xuất giá trị từ khóa hoặc đường dẫn của cột JSON.');
    expect(SQL_KINDS.map((k) => json.dialects[k]?.example)).toEqual([
      "attributes->>'user_id'",
      "attributes->>'$.user_id'",
      "JSON_EXTRACT(attributes, '$.user_id')",
      "JSON_VALUE(attributes, '$.user_id')",
      "JSON_VALUE(attributes, '$.user_id')",
    ]);
    expect(json.dialects.mongoDB?.code).toBe('"$${1:column}.${2:key}"');
    expect(json.dialects.mongoDB?.example).toBe('"$attributes.user_id"');
  });

  it.each([
    ['dt_cast_date', '$dateToString'],
    ['dt_format_str', '$dateToString'],
    ['dt_epoch_to_ts', '$toDate'],
    ['dt_ts_to_epoch', '$toLong'],
    ['dt_add_interval', '$dateAdd'],
    ['tz_convert', '$dateToString'],
    ['cond_coalesce', '$ifNull'],
    ['cond_case', '$cond'],
    ['win_row_number', '$setWindowFields'],
  ])('%s: the MongoDB template is a multi-line %s object', (id, operator) => {
    const code = displayTemplate(entry(id).dialects.mongoDB!.code);
    const lines = code.split('\n');
    expect(lines[0]).toBe('{');
    expect(lines[1].startsWith(`  ${operator}: `)).toBe(true);
    expect(lines[lines.length - 1]).toBe('}');
    // A field reference is "$" and a tab stop in double quotes ($cond takes a
    // whole condition expression instead).
    if (id !== 'cond_case') expect(code).toContain('"$${1:');
    expect(entry(id).dialects.mongoDB!.example.split('\n')[1].startsWith(`  ${operator}: `)).toBe(true);
  });

  it('writes every template in snippet syntax that inserts without dropping text', () => {
    for (const e of SqlHelpCatalog) {
      for (const kind of SQL_HELP_DIALECTS) {
        const code = e.dialects[kind]!.code;
        // A "$" before a name is a snippet variable, and an unknown variable
        // inserts nothing: "$toDate" would arrive as "". Such a "$" must be escaped.
        const unescaped = code.replace(/\\[\\$}]/g, '').match(/\$[A-Za-z_]/);
        expect(unescaped, `${e.id}/${kind}`).toBeNull();
        // Tab stops are well formed and tab stop 1 exists wherever there is one.
        const stops = [...code.matchAll(/\$\{(\d+):[^}]*\}/g)].map((m) => Number(m[1]));
        if (stops.length) expect(stops, `${e.id}/${kind}`).toContain(1);
        expect(code.replace(/\$\{\d+:[^}$]*\}/g, ''), `${e.id}/${kind}`).not.toMatch(/\$\{/);
      }
    }
  });

  it('numbers tab stops in filling order, not text order', () => {
    expect(entry('dt_add_interval').dialects.sqlServer?.code).toBe('DATEADD(${3:day}, ${2:7}, ${1:column})');
  });
});

describe('lookup helpers', () => {
  it('hides an entry for a kind it has no template for', () => {
    const partial: SqlHelpEntry = {
      id: 'x',
      name: 'X',
      description: 'x',
      category: 'json',
      dialects: { mySQL: { code: 'X(${1:column})', example: 'X(a)' }, sqlite: { code: '', example: '' } },
    };
    expect(sqlHelpTemplate(partial, 'mySQL')?.code).toBe('X(${1:column})');
    expect(sqlHelpTemplate(partial, 'oracle')).toBeUndefined();
    expect(sqlHelpTemplate(partial, 'sqlite')).toBeUndefined();
    expect(sqlHelpTemplate(partial, 'toString')).toBeUndefined();
    expect(sqlHelpTemplate(partial, null)).toBeUndefined();
  });

  it('filters by kind and category in catalogue order', () => {
    expect(sqlHelpEntriesFor('oracle', 'json').map((e) => e.id)).toEqual(['json_extract']);
    expect(sqlHelpEntriesFor('mySQL').map((e) => e.id)).toEqual(ORDER.map((o) => o[0]));
    expect(sqlHelpEntriesFor('mySQL', 'all')).toHaveLength(ORDER.length);
    expect(sqlHelpEntriesFor('cassandra')).toEqual([]);
  });

  it.each([
    ['price$usd', 'price\\$usd'],
    ['a}b', 'a\\}b'],
    ['back\\slash', 'back\\\\slash'],
    ['plain_name', 'plain_name'],
  ])('escapes %s for literal insertion and reads back', (text, escaped) => {
    expect(escapeSnippetText(text)).toBe(escaped);
    expect(displayTemplate(escapeSnippetText(text))).toBe(text);
  });
});
