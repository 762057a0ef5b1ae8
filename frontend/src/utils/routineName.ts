// The bare name inside the name of a routine as the object tree and the routine
// list give it. PostgreSQL routines that share a name (overloads) come named
// with their argument types, the way the server writes them: f(integer),
// "My Func"(text). A CREATE text declares the bare name, so the routine editor
// compares that one with what a text declares, and completion inserts it.

/**
 * The part of a signature name before its argument list, unquoted
 * (`f(integer)` → `f`, `"My ""Func"""(text)` → `My "Func"`); any other name
 * unchanged.
 */
export function routineBareName(name: string): string {
  if (!name.endsWith(')')) return name;
  if (name.startsWith('"')) {
    let bare = '';
    for (let i = 1; i < name.length; i++) {
      if (name[i] !== '"') {
        bare += name[i];
      } else if (name[i + 1] === '"') {
        bare += '"';
        i++;
      } else {
        return name[i + 1] === '(' ? bare : name;
      }
    }
    return name;
  }
  const open = name.indexOf('(');
  return open > 0 ? name.slice(0, open) : name;
}
