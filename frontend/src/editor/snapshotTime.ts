// How a snapshot's time is shown: the file stem "YYYYMMDD_HHMMSS" read as local
// time, the time of day and a relative age ("Just now", "5 min ago", "3h ago",
// "Yesterday", "4 days ago", then the date). A stem of another length is not a
// date and is shown as it is.

/** The local date of a 15-character stem, or null for any other stem. */
export function stemDate(stem: string): Date | null {
  if (stem.length !== 15) return null;
  const n = (from: number, to: number) => Number.parseInt(stem.slice(from, to), 10);
  const d = new Date(n(0, 4), n(4, 6) - 1, n(6, 8), n(9, 11), n(11, 13), n(13, 15));
  return Number.isNaN(d.getTime()) ? null : d;
}

/** The relative age of a moment, as of `now`. */
export function relativeAge(date: Date, now: Date = new Date()): string {
  const s = Math.max(0, Math.floor((now.getTime() - date.getTime()) / 1000));
  if (s < 60) return 'Just now';
  if (s < 3600) return `${Math.floor(s / 60)} min ago`;
  if (s < 86400) return `${Math.floor(s / 3600)}h ago`;
  if (s < 172800) return 'Yesterday';
  if (s < 2592000) return `${Math.floor(s / 86400)} days ago`;
  return date.toLocaleDateString();
}

/** The three texts of one snapshot item: tooltip, time of day and relative age. */
export function snapshotLabels(stem: string, now: Date = new Date()): { title: string; time: string; age: string } {
  const d = stemDate(stem);
  if (!d) return { title: stem, time: stem, age: stem };
  return {
    title: d.toLocaleString(),
    time: d.toLocaleTimeString(undefined, { hour: '2-digit', minute: '2-digit', second: '2-digit' }),
    age: relativeAge(d, now),
  };
}
