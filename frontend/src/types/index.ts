export * from './connection';
export * from './objects';
export * from './query';
export * from './settings';
export * from './io';
export * from './scripts';
export * from './session';
export * from './tab';
