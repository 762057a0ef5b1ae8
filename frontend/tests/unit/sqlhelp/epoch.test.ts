// Recognition of Unix-time columns and the conversion snippet per dialect.

import { describe, expect, it } from 'vitest';
import { buildEpochConvertSnippet, isEpochLikeColumn, isMillisecondColumn } from '@/components/sqlhelp/epoch';

const col = (name: string, dataType: string, comment: string | null = null) => ({ name, dataType, comment });

describe('isEpochLikeColumn', () => {
  it.each([
    [col('created_at_ms', 'BIGINT'), true],
    [col('created_at', 'DATETIME'), false],
    [col('created_ms', 'BIGINT'), false],
    [col('updated_at', 'INT'), true],
    [col('last_seen', 'bigint', 'Unix seconds'), true],
    [col('ts_epoch', 'TimeStamp'), false], // a date/time type never counts
    [col('login_stamp', 'int'), true],
    [col('birth_date_int', 'integer'), true],
    [col('valid_till', 'datetime2', 'epoch'), false],
    [col('amount', 'decimal', null), false],
  ])('%o -> %s', (c, expected) => {
    expect(isEpochLikeColumn(c)).toBe(expected);
  });
});

describe('buildEpochConvertSnippet', () => {
  const sec = col('updated_at', 'INT');
  const ms = col('created_at_ms', 'BIGINT');
  const oracle = "TO_TIMESTAMP('1970-01-01 00:00:00','YYYY-MM-DD HH24:MI:SS')";

  it.each([
    ['postgreSQL', 'TO_TIMESTAMP(${1:updated_at})', 'TO_TIMESTAMP(${1:created_at_ms} / 1000.0)'],
    ['mySQL', 'FROM_UNIXTIME(${1:updated_at})', 'FROM_UNIXTIME(${1:created_at_ms} / 1000)'],
    ['sqlite', "DATETIME(${1:updated_at}, 'unixepoch')", "DATETIME(${1:created_at_ms} / 1000, 'unixepoch')"],
    [
      'sqlServer',
      "DATEADD(second, ${1:updated_at}, '1970-01-01')",
      // DATEADD takes an int; milliseconds since 1970 no longer fit one.
      "DATEADD(millisecond, ${1:created_at_ms} % 1000, DATEADD(second, ${1:created_at_ms} / 1000, '1970-01-01'))",
    ],
    [
      'oracle',
      `${oracle} + NUMTODSINTERVAL(\${1:updated_at}, 'SECOND')`,
      `${oracle} + NUMTODSINTERVAL(\${1:created_at_ms} / 1000, 'SECOND')`,
    ],
    ['mongoDB', '{\n  \\$toDate: "\\$updated_at"\n}', '{\n  \\$toDate: "\\$created_at_ms"\n}'],
    ['cassandra', '${1:updated_at}', '${1:created_at_ms}'],
  ])('%s', (dialect, seconds, millis) => {
    expect(buildEpochConvertSnippet(sec, dialect)).toBe(seconds);
    expect(buildEpochConvertSnippet(ms, dialect)).toBe(millis);
  });

  it('counts milliseconds by the comment or the name', () => {
    expect(isMillisecondColumn(col('created', 'bigint', 'Epoch in MS'))).toBe(true);
    expect(isMillisecondColumn(col('t_millis', 'bigint'))).toBe(true);
    expect(isMillisecondColumn(col('t_mili', 'bigint'))).toBe(false); // "mili" counts in the comment only
    expect(isMillisecondColumn(col('t', 'bigint', 'mili giây'))).toBe(true);
    expect(isMillisecondColumn(col('updated_at', 'int'))).toBe(false);
  });

  it('keeps a column name with snippet characters intact', () => {
    expect(buildEpochConvertSnippet(col('t$}x', 'int'), 'mySQL')).toBe('FROM_UNIXTIME(${1:t\\$\\}x})');
  });
});
