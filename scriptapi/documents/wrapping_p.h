#pragma once
// Making script objects for tree nodes. Internal to the script API.
#include "core/metadata/sxml.h"

class IFrameworkEnvironment;
class Node;
namespace DVCore {
class ILogInterface;
}

namespace DocumentWrapping {

// A new object for the node by its kind: Element, Attribute, Text, Comment,
// or a document object borrowing the tree of a document node (DocumentBasic
// in a basic suite, else Document); null for other kinds and an empty
// handle.
Node *wrapNode(const SNode &node, IFrameworkEnvironment *frame, DVCore::ILogInterface *log);
// A new document object borrowing the document's tree.
Node *wrapDocument(const SDocument &document, IFrameworkEnvironment *frame,
                   DVCore::ILogInterface *log);

} // namespace DocumentWrapping
