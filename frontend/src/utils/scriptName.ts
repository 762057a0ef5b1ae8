// The name a script file is offered under when a tab is first saved.

/** The name offered when a tab is first saved as a script: its title, with ".sql" unless it ends so. */
export function proposedScriptName(title: string): string {
  return title.endsWith('.sql') ? title : `${title}.sql`;
}
