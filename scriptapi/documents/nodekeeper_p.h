#pragma once
// Frees the nodes that scripts create or detach and never link again.
// Internal to the script API's documents.
#include "core/metadata/sxml.h"

// A node that a script creates (createElement, cloneNode ...) or detaches
// (removeChild, replaceChild, a replaced root) hangs in no tree, so freeing
// the tree does not free it. Such nodes are kept here under the tree of the
// document object that made or held them, and are freed just before that
// tree, when the document object that owns it lets it go. Only trees that a
// script object owns are kept (adoptTree): a node of any other tree is
// never recorded, so the keeper never touches memory it cannot account for.
// A node stays recorded only while it is unlinked: linking it through a
// document object settles it. Any thread may call it; each tree is used by
// one thread at a time.
namespace DocumentNodeKeeper {

// The tree is owned by a script object from now on.
void adoptTree(xmlDoc *tree);
// Frees the nodes kept for the tree that are still unlinked and forgets the
// tree; call it before the tree is freed.
void releaseTree(xmlDoc *tree);
// Records an unlinked node under the tree (nothing for a linked node or a
// tree that is not adopted).
void keep(const SNode &node, xmlDoc *tree);
// Forgets the node without touching it (it was linked or freed).
void forget(xmlNode *node);
// Forgets the node when it is linked now.
void settle(const SNode &node);
// The number of nodes kept for the tree (for tests).
int keptCount(xmlDoc *tree);

} // namespace DocumentNodeKeeper
