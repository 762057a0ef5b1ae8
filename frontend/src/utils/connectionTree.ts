// Pure helpers of the sidebar: filtering and grouping the saved connections, and
// building one connection's object tree (catalog > schema > category > object)
// from the DbObject list that get_objects answered.

import { ENGINES } from '@/engines';
import { DB_TYPES, type ConnectionConfig, type DbObject } from '@/types';

export type ViewMode = 'flat' | 'product' | 'environment' | 'dbtype';
export const VIEW_MODES: readonly ViewMode[] = ['flat', 'product', 'environment', 'dbtype'];
export const UNGROUPED = '_ungrouped';
const ENV_ORDER = ['dev', 'test', 'staging', 'qa', 'uat', 'beta', 'prod', 'production'];

export const DB_TYPE_LABELS: Record<string, string> = Object.fromEntries(DB_TYPES.map((t) => [t, ENGINES[t].label]));

export interface ConnectionGroup {
  key: string;
  label: string;
  connections: ConnectionConfig[];
}

const collator = new Intl.Collator();

/** The environment colour class of a tag or group header. */
export function envTone(env: string | null | undefined): string {
  switch (env) {
    case 'dev':
      return 'blue';
    case 'test':
      return 'yellow';
    case 'staging':
    case 'qa':
    case 'uat':
      return 'orange';
    case 'beta':
      return 'purple';
    case 'prod':
    case 'production':
      return 'red';
    default:
      return 'neutral';
  }
}

export function groupConnections(list: ConnectionConfig[], filter: string, mode: string): ConnectionGroup[] {
  const f = filter.toLowerCase();
  const matching = f ? list.filter((c) => (c.name ?? '').toLowerCase().includes(f)) : list;
  if (mode === 'flat') return [{ key: '', label: '', connections: matching }];
  const effective: ViewMode = mode === 'product' || mode === 'environment' ? mode : 'dbtype';
  const groups = new Map<string, ConnectionGroup>();
  for (const c of matching) {
    let key: string;
    let label: string;
    if (effective === 'product') {
      key = c.group || UNGROUPED;
      label = c.group || 'Ungrouped';
    } else if (effective === 'environment') {
      key = c.environment || UNGROUPED;
      label = c.environment ? c.environment.charAt(0).toUpperCase() + c.environment.slice(1) : 'Ungrouped';
    } else {
      key = c.dbType;
      label = DB_TYPE_LABELS[c.dbType] ?? c.dbType;
    }
    let g = groups.get(key);
    if (!g) {
      g = { key, label, connections: [] };
      groups.set(key, g);
    }
    g.connections.push(c);
  }
  return [...groups.values()].sort((a, b) => {
    if (a.key === UNGROUPED || b.key === UNGROUPED) return a.key === UNGROUPED ? (b.key === UNGROUPED ? 0 : 1) : -1;
    if (effective === 'environment') {
      const ia = ENV_ORDER.indexOf(a.key);
      const ib = ENV_ORDER.indexOf(b.key);
      if (ia >= 0 || ib >= 0) {
        if (ia < 0) return 1;
        if (ib < 0) return -1;
        return ia - ib;
      }
    }
    return collator.compare(a.label, b.label);
  });
}

export interface TreeNode {
  id: string;
  name: string;
  type: string;
  catalog: string | null;
  schema?: string;
  children: TreeNode[];
}

const CATEGORY_ORDER = ['Tables', 'Views', 'Procedures', 'Functions'];

function categoryName(objectType: string): string {
  const plural = objectType + 's';
  return plural.charAt(0).toUpperCase() + plural.slice(1);
}

function sortChildren(node: TreeNode) {
  const schemas = node.children.filter((c) => c.type === 'schema').sort((a, b) => collator.compare(a.name, b.name));
  const cats = node.children
    .filter((c) => c.type === 'category')
    .sort((a, b) => {
      const ia = CATEGORY_ORDER.indexOf(a.name);
      const ib = CATEGORY_ORDER.indexOf(b.name);
      if (ia >= 0 && ib >= 0) return ia - ib;
      if (ia >= 0) return -1;
      if (ib >= 0) return 1;
      return collator.compare(a.name, b.name);
    });
  node.children = [...schemas, ...cats];
  for (const s of schemas) sortChildren(s);
}

export function buildObjectTree(objects: DbObject[], quickFind = ''): TreeNode[] {
  const q = quickFind.toLowerCase();
  let list = [...objects].sort((a, b) => collator.compare(a.name, b.name));
  if (q) list = list.filter((o) => o.name.toLowerCase().includes(q));
  const roots = new Map<string, TreeNode>();
  for (const obj of list) {
    if (!obj.objectType) continue;
    const catName = obj.catalog ?? 'Default';
    let catalogNode = roots.get(catName);
    if (!catalogNode) {
      catalogNode = { id: `catalog-${catName}`, name: catName, type: 'catalog', catalog: obj.catalog ?? null, children: [] };
      roots.set(catName, catalogNode);
    }
    // A database without objects comes as one record of its own: its node, empty.
    if (obj.objectType === 'database') continue;
    let parent = catalogNode;
    // Likewise a schema without objects (PostgreSQL): its node, empty.
    if (obj.objectType === 'schema' && !obj.schema) continue;
    if (obj.schema) {
      let schemaNode = catalogNode.children.find((c) => c.type === 'schema' && c.name === obj.schema);
      if (!schemaNode) {
        schemaNode = {
          id: `schema-${catName}-${obj.schema}`,
          name: obj.schema,
          type: 'schema',
          catalog: catalogNode.catalog,
          schema: obj.schema,
          children: [],
        };
        catalogNode.children.push(schemaNode);
      }
      parent = schemaNode;
    }
    if (obj.objectType === 'schema') continue;
    const cat = categoryName(obj.objectType);
    let catNode = parent.children.find((c) => c.type === 'category' && c.name === cat);
    if (!catNode) {
      catNode = { id: `cat-${parent.id}-${cat}`, name: cat, type: 'category', catalog: parent.catalog, children: [] };
      if (parent.schema !== undefined) catNode.schema = parent.schema;
      parent.children.push(catNode);
    }
    const leaf: TreeNode = {
      id: `obj-${catNode.id}-${obj.name}`,
      name: obj.name,
      type: obj.objectType,
      catalog: catNode.catalog,
      children: [],
    };
    if (catNode.schema !== undefined) leaf.schema = catNode.schema;
    catNode.children.push(leaf);
  }
  const out = [...roots.values()].sort((a, b) => collator.compare(a.name, b.name));
  for (const r of out) sortChildren(r);
  return out;
}
