// The built-in catalogue of SQL expression templates (SqlHelpCatalog): one entry
// per task that every database spells differently (dates and times, time zones,
// JSON, null handling, conditionals, window numbering), each with a template and
// an example per database kind. The SQL help panel lists, copies and inserts the
// templates; SQL completion offers them as snippet suggestions. Data only: it is
// compiled in and never changes at run time, and both consumers keep its order.
//
// A template (`code`) is written in the code editor's snippet syntax: "${1:column}"
// is tab stop 1 with the default text "column". In that syntax a "$" directly in
// front of a name reads as a variable and vanishes on insertion, so every literal
// "$" that precedes a name (MongoDB operators such as $toDate, the variable $$NOW)
// is escaped as "\$". `displayTemplate` gives the text as the user should read and
// copy it; the escaped `code` is what goes to the snippet mechanism.

import type { DbType } from '@/types';

/** The database kinds a template can be written for (the connections' `dbType`). */
export type SqlHelpDialect = DbType;

/** Category ids of the catalogue. */
export type SqlHelpCategory = 'datetime' | 'timezone' | 'json' | 'conditionals' | 'window';

/** The template of one entry for one database kind. */
export interface SqlHelpTemplate {
  /** Snippet text with tab stops; literal "$" before a name is escaped as "\$". */
  code: string;
  /** The same expression applied to sample columns; plain text, no tab stops. */
  example: string;
}

/** One catalogue entry. */
export interface SqlHelpEntry {
  /** Stable key (list key, and which entry was just copied). */
  id: string;
  /** English title; completion shows it as "snippet: " + name. */
  name: string;
  /** One sentence in Vietnamese. */
  description: string;
  category: SqlHelpCategory;
  /** Per database kind; a kind without a template hides the entry for that kind. */
  dialects: Partial<Record<string, SqlHelpTemplate>>;
}

/** Category ids in the order in which the help panel shows them. */
export const SQL_HELP_CATEGORIES: readonly SqlHelpCategory[] = ['datetime', 'timezone', 'json', 'conditionals', 'window'];

/** Every database kind that the entries of this build carry. */
export const SQL_HELP_DIALECTS: readonly SqlHelpDialect[] = ['postgreSQL', 'mySQL', 'sqlite', 'sqlServer', 'oracle', 'mongoDB'];

/** The template of `dialect` in `entry`, or undefined when the entry has none for it. */
export function sqlHelpTemplate(entry: SqlHelpEntry, dialect: string | null | undefined): SqlHelpTemplate | undefined {
  if (!dialect || !Object.prototype.hasOwnProperty.call(entry.dialects, dialect)) return undefined;
  const t = entry.dialects[dialect];
  return t && t.code ? t : undefined;
}

/** The entries, in catalogue order, that have a template for `dialect` (and, when given, belong to `category`). */
export function sqlHelpEntriesFor(dialect: string | null | undefined, category?: SqlHelpCategory | 'all'): SqlHelpEntry[] {
  return SqlHelpCatalog.filter(
    (e) => (!category || category === 'all' || e.category === category) && sqlHelpTemplate(e, dialect) !== undefined,
  );
}

/**
 * The template as the user reads and copies it: the snippet escapes ("\$", "\}",
 * "\\") are undone, tab stops stay as they are.
 */
export function displayTemplate(code: string): string {
  return code.replace(/\\([$}\\])/g, '$1');
}

/**
 * Escapes a text so that the snippet mechanism inserts it literally: "$", "}" and
 * "\" would otherwise start a variable, close a placeholder or escape the next
 * character (a column named "price$usd" would lose "$usd").
 */
export function escapeSnippetText(text: string): string {
  return text.replace(/[\\$}]/g, (c) => '\\' + c);
}

// The same five SQL templates are used for the entries that every SQL dialect
// spells alike; MongoDB gets its own aggregation expression.
function sameSql(code: string, example: string): Record<'postgreSQL' | 'mySQL' | 'sqlite' | 'sqlServer' | 'oracle', SqlHelpTemplate> {
  return {
    postgreSQL: { code, example },
    mySQL: { code, example },
    sqlite: { code, example },
    sqlServer: { code, example },
    oracle: { code, example },
  };
}

/** The catalogue, in the order both consumers list it. */
export const SqlHelpCatalog: readonly SqlHelpEntry[] = [
  {
    id: 'dt_cast_date',
    name: 'Timestamp to Date',
    description: 'Bỏ phần giờ, chỉ giữ lại phần ngày của giá trị Timestamp/DateTime.',
    category: 'datetime',
    dialects: {
      postgreSQL: { code: 'CAST(${1:column} AS DATE)', example: 'CAST(created_at AS DATE) -- hoặc created_at::date' },
      mySQL: { code: 'DATE(${1:column})', example: 'DATE(created_at)' },
      sqlite: { code: 'DATE(${1:column})', example: 'DATE(created_at)' },
      sqlServer: { code: 'CAST(${1:column} AS DATE)', example: 'CAST(created_at AS DATE)' },
      oracle: { code: 'TRUNC(${1:column})', example: 'TRUNC(created_at)' },
      mongoDB: {
        code: ['{', '  \\$dateToString: { format: "%Y-%m-%d", date: "$${1:column}" }', '}'].join('\n'),
        example: ['{', '  $dateToString: { format: "%Y-%m-%d", date: "$createdAt" }', '}'].join('\n'),
      },
    },
  },
  {
    id: 'dt_format_str',
    name: 'Format Timestamp to String',
    description: 'Định dạng giá trị ngày giờ thành chuỗi theo mẫu tùy chọn.',
    category: 'datetime',
    dialects: {
      postgreSQL: {
        code: "TO_CHAR(${1:column}, '${2:YYYY-MM-DD HH24:MI:SS}')",
        example: "TO_CHAR(created_at, 'YYYY-MM-DD HH24:MI:SS')",
      },
      mySQL: {
        code: "DATE_FORMAT(${1:column}, '${2:%Y-%m-%d %H:%i:%s}')",
        example: "DATE_FORMAT(created_at, '%Y-%m-%d %H:%i:%s')",
      },
      sqlite: {
        code: "STRFTIME('${2:%Y-%m-%d %H:%M:%S}', ${1:column})",
        example: "STRFTIME('%Y-%m-%d %H:%M:%S', created_at)",
      },
      sqlServer: {
        code: 'CONVERT(VARCHAR(${2:19}), ${1:column}, ${3:120})',
        example: "CONVERT(VARCHAR(19), created_at, 120) -- hoặc FORMAT(created_at, 'yyyy-MM-dd HH:mm:ss')",
      },
      oracle: {
        code: "TO_CHAR(${1:column}, '${2:YYYY-MM-DD HH24:MI:SS}')",
        example: "TO_CHAR(created_at, 'YYYY-MM-DD HH24:MI:SS')",
      },
      mongoDB: {
        code: ['{', '  \\$dateToString: { format: "${2:%Y-%m-%d %H:%M:%S}", date: "$${1:column}" }', '}'].join('\n'),
        example: ['{', '  $dateToString: { format: "%Y-%m-%d %H:%M:%S", date: "$createdAt" }', '}'].join('\n'),
      },
    },
  },
  {
    id: 'dt_epoch_to_ts',
    name: 'Unix Epoch to Timestamp',
    description: 'Đổi số giây/mili giây Unix Epoch thành kiểu DateTime/Timestamp.',
    category: 'datetime',
    dialects: {
      postgreSQL: {
        code: 'TO_TIMESTAMP(${1:epoch_seconds_col})',
        example: 'TO_TIMESTAMP(created_at_sec) -- hoặc TO_TIMESTAMP(created_at_ms / 1000.0)',
      },
      mySQL: {
        code: 'FROM_UNIXTIME(${1:epoch_seconds_col})',
        example: 'FROM_UNIXTIME(created_at_sec) -- hoặc FROM_UNIXTIME(created_at_ms / 1000)',
      },
      sqlite: {
        code: "DATETIME(${1:epoch_seconds_col}, 'unixepoch')",
        example: "DATETIME(created_at, 'unixepoch')",
      },
      sqlServer: {
        code: "DATEADD(second, ${1:epoch_seconds_col}, '1970-01-01')",
        example: "DATEADD(second, created_at, '1970-01-01')",
      },
      oracle: {
        code: "TO_TIMESTAMP('1970-01-01 00:00:00','YYYY-MM-DD HH24:MI:SS') + NUMTODSINTERVAL(${1:epoch_seconds_col}, 'SECOND')",
        example: "TO_TIMESTAMP('1970-01-01 00:00:00','YYYY-MM-DD HH24:MI:SS') + NUMTODSINTERVAL(created_at, 'SECOND')",
      },
      mongoDB: {
        code: ['{', '  \\$toDate: "$${1:epoch_seconds_col}"', '}'].join('\n'),
        example: ['{', '  $toDate: "$createdAt"', '}'].join('\n'),
      },
    },
  },
  {
    id: 'dt_ts_to_epoch',
    name: 'Timestamp to Unix Epoch',
    description: 'Đổi giá trị Timestamp/DateTime thành số giây Unix Epoch (MongoDB trả về mili giây).',
    category: 'datetime',
    dialects: {
      postgreSQL: { code: 'EXTRACT(EPOCH FROM ${1:column})', example: 'EXTRACT(EPOCH FROM created_at)' },
      mySQL: { code: 'UNIX_TIMESTAMP(${1:column})', example: 'UNIX_TIMESTAMP(created_at)' },
      sqlite: {
        code: "STRFTIME('%s', ${1:column})",
        example: "STRFTIME('%s', created_at) -- hoặc CAST(STRFTIME('%s', created_at) AS INTEGER)",
      },
      sqlServer: {
        code: "DATEDIFF(second, '1970-01-01', ${1:column})",
        example: "DATEDIFF(second, '1970-01-01', created_at) -- hoặc DATEDIFF_BIG(second, '1970-01-01', created_at)",
      },
      oracle: {
        code: "(CAST(${1:column} AS DATE) - TO_DATE('1970-01-01','YYYY-MM-DD')) * 86400",
        example: "(CAST(created_at AS DATE) - TO_DATE('1970-01-01','YYYY-MM-DD')) * 86400",
      },
      mongoDB: {
        code: ['{', '  \\$toLong: "$${1:column}"', '}'].join('\n'),
        example: ['{', '  $toLong: "$createdAt"', '}'].join('\n'),
      },
    },
  },
  {
    id: 'dt_current',
    name: 'Get Current Date & Time',
    description: 'Lấy thời gian hiện tại của hệ thống database.',
    category: 'datetime',
    dialects: {
      postgreSQL: { code: 'CURRENT_TIMESTAMP', example: 'CURRENT_TIMESTAMP -- hoặc NOW()' },
      mySQL: { code: 'NOW()', example: 'NOW()' },
      sqlite: { code: "DATETIME('now')", example: "DATETIME('now') -- hoặc CURRENT_TIMESTAMP" },
      sqlServer: { code: 'GETDATE()', example: 'GETDATE() -- hoặc CURRENT_TIMESTAMP' },
      oracle: { code: 'CURRENT_TIMESTAMP', example: 'CURRENT_TIMESTAMP -- hoặc SYSDATE' },
      mongoDB: { code: '\\$\\$NOW', example: '$$NOW' },
    },
  },
  {
    id: 'dt_add_interval',
    name: 'Add Interval to DateTime',
    description: 'Cộng thêm một khoảng thời gian (ngày, giờ, tháng...) vào giá trị ngày giờ.',
    category: 'datetime',
    dialects: {
      postgreSQL: { code: "${1:column} + INTERVAL '${2:7 days}'", example: "created_at + INTERVAL '7 days'" },
      mySQL: { code: 'DATE_ADD(${1:column}, INTERVAL ${2:7} ${3:DAY})', example: 'DATE_ADD(created_at, INTERVAL 7 DAY)' },
      sqlite: { code: "DATETIME(${1:column}, '+${2:7} ${3:days}')", example: "DATETIME(created_at, '+7 days')" },
      sqlServer: { code: 'DATEADD(${3:day}, ${2:7}, ${1:column})', example: 'DATEADD(day, 7, created_at)' },
      oracle: { code: "${1:column} + INTERVAL '${2:7}' ${3:DAY}", example: "created_at + INTERVAL '7' DAY" },
      mongoDB: {
        code: ['{', '  \\$dateAdd: { startDate: "$${1:column}", unit: "${3:day}", amount: ${2:7} }', '}'].join('\n'),
        example: ['{', '  $dateAdd: { startDate: "$createdAt", unit: "day", amount: 7 }', '}'].join('\n'),
      },
    },
  },
  {
    id: 'tz_convert',
    name: 'Convert Timezone',
    description: 'Chuyển giá trị ngày giờ từ múi giờ này sang múi giờ khác.',
    category: 'timezone',
    dialects: {
      postgreSQL: {
        code: "${1:column} AT TIME ZONE '${2:UTC}' AT TIME ZONE '${3:Asia/Ho_Chi_Minh}'",
        example: "created_at AT TIME ZONE 'UTC' AT TIME ZONE 'Asia/Ho_Chi_Minh'",
      },
      mySQL: {
        code: "CONVERT_TZ(${1:column}, '${2:UTC}', '${3:Asia/Ho_Chi_Minh}')",
        example: "CONVERT_TZ(created_at, 'UTC', 'Asia/Ho_Chi_Minh') -- hoặc CONVERT_TZ(created_at, '+00:00', '+07:00')",
      },
      sqlite: {
        // The line comment ends in a line break: inserted in the middle of a
        // line it would otherwise turn the rest of the statement into comment.
        code: "DATETIME(${1:column}, 'localtime') -- Chỉ đổi từ UTC sang múi giờ máy khách local\n",
        example: "DATETIME(created_at, 'localtime')",
      },
      sqlServer: {
        code: "${1:column} AT TIME ZONE '${2:UTC}' AT TIME ZONE '${3:SE Asia Standard Time}'",
        example: "created_at AT TIME ZONE 'UTC' AT TIME ZONE 'SE Asia Standard Time'",
      },
      oracle: {
        code: "FROM_TZ(CAST(${1:column} AS TIMESTAMP), '${2:UTC}') AT TIME ZONE '${3:Asia/Ho_Chi_Minh}'",
        example: "FROM_TZ(CAST(created_at AS TIMESTAMP), 'UTC') AT TIME ZONE 'Asia/Ho_Chi_Minh'",
      },
      mongoDB: {
        code: [
          '{',
          '  \\$dateToString: { format: "%Y-%m-%d %H:%M:%S", date: "$${1:column}", timezone: "${3:Asia/Ho_Chi_Minh}" }',
          '}',
        ].join('\n'),
        example: ['{', '  $dateToString: { format: "%Y-%m-%d %H:%M:%S", date: "$createdAt", timezone: "Asia/Ho_Chi_Minh" }', '}'].join(
          '\n',
        ),
      },
    },
  },
  {
    id: 'json_extract',
    name: 'Extract JSON Value',
    description: 'Trích xuất giá trị từ khóa hoặc đường dẫn của cột JSON.',
    category: 'json',
    dialects: {
      postgreSQL: { code: "${1:column}->>'${2:key}'", example: "attributes->>'user_id'" },
      mySQL: { code: "JSON_UNQUOTE(JSON_EXTRACT(${1:column}, '$.${2:key}'))", example: "attributes->>'$.user_id'" },
      sqlite: { code: "JSON_EXTRACT(${1:column}, '$.${2:key}')", example: "JSON_EXTRACT(attributes, '$.user_id')" },
      sqlServer: { code: "JSON_VALUE(${1:column}, '$.${2:key}')", example: "JSON_VALUE(attributes, '$.user_id')" },
      oracle: { code: "JSON_VALUE(${1:column}, '$.${2:key}')", example: "JSON_VALUE(attributes, '$.user_id')" },
      mongoDB: { code: '"$${1:column}.${2:key}"', example: '"$attributes.user_id"' },
    },
  },
  {
    id: 'cond_coalesce',
    name: 'Coalesce (Handle Null)',
    description: 'Thay giá trị NULL của cột bằng một giá trị mặc định.',
    category: 'conditionals',
    dialects: {
      postgreSQL: { code: 'COALESCE(${1:column}, ${2:default_value})', example: 'COALESCE(age, 0)' },
      mySQL: { code: 'IFNULL(${1:column}, ${2:default_value})', example: 'IFNULL(age, 0) -- hoặc COALESCE(age, 0)' },
      sqlite: { code: 'COALESCE(${1:column}, ${2:default_value})', example: 'COALESCE(age, 0) -- hoặc IFNULL(age, 0)' },
      sqlServer: { code: 'ISNULL(${1:column}, ${2:default_value})', example: 'ISNULL(age, 0) -- hoặc COALESCE(age, 0)' },
      oracle: { code: 'NVL(${1:column}, ${2:default_value})', example: 'NVL(age, 0) -- hoặc COALESCE(age, 0)' },
      mongoDB: {
        code: ['{', '  \\$ifNull: ["$${1:column}", ${2:default_value}]', '}'].join('\n'),
        example: ['{', '  $ifNull: ["$age", 0]', '}'].join('\n'),
      },
    },
  },
  {
    id: 'cond_case',
    name: 'CASE WHEN Statement',
    description: 'Trả về giá trị khác nhau tùy theo điều kiện (tương tự if/else).',
    category: 'conditionals',
    dialects: {
      ...sameSql(
        'CASE WHEN ${1:condition} THEN ${2:value1} ELSE ${3:value2} END',
        "CASE WHEN status = 1 THEN 'active' ELSE 'inactive' END",
      ),
      mongoDB: {
        code: ['{', '  \\$cond: {', '    if: ${1:condition},', '    then: ${2:value1},', '    else: ${3:value2}', '  }', '}'].join('\n'),
        example: ['{', '  $cond: {', '    if: { $eq: ["$status", 1] },', '    then: "active",', '    else: "inactive"', '  }', '}'].join(
          '\n',
        ),
      },
    },
  },
  {
    id: 'win_row_number',
    name: 'Row Number (Window)',
    description: 'Đánh số thứ tự các dòng trong từng nhóm theo thứ tự sắp xếp.',
    category: 'window',
    dialects: {
      ...sameSql(
        'ROW_NUMBER() OVER (PARTITION BY ${1:partition_col} ORDER BY ${2:sort_col})',
        'ROW_NUMBER() OVER (PARTITION BY group_id ORDER BY created_at DESC)',
      ),
      mongoDB: {
        code: [
          '{',
          '  \\$setWindowFields: {',
          '    partitionBy: "$${1:partition_col}",',
          '    sortBy: { ${2:sort_col}: -1 },',
          '    output: {',
          '      rowNumber: { \\$documentNumber: {} }',
          '    }',
          '  }',
          '}',
        ].join('\n'),
        example: [
          '{',
          '  $setWindowFields: {',
          '    partitionBy: "$group_id",',
          '    sortBy: { created_at: -1 },',
          '    output: {',
          '      rowNumber: { $documentNumber: {} }',
          '    }',
          '  }',
          '}',
        ].join('\n'),
      },
    },
  },
];
