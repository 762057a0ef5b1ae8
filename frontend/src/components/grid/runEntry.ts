// The run entry of a tab as the result views read it from the query store's
// `queryResults`, under the names the views use.

export type { QueryRunState as RunEntry, RunResult } from '@/stores/query';
