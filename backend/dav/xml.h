// XML request bodies of WebDAV (RFC 4918) and the text escaping of the replies.
//
// Bodies are parsed by libxml2 with no network access, no entity substitution and no DTD
// loading; a document that declares a DTD of its own is refused, so no entity can expand. The
// whole body is read under a limit first (kMaxXmlBody).
//
// Thread-safety: a parsed document belongs to one request; the functions keep no state.
#pragma once

#include <libxml/tree.h>

#include <memory>
#include <string>
#include <string_view>

#include "platform/error/error.h"
#include "platform/web/request.h"

namespace quenlow::dav {

inline constexpr size_t kMaxXmlBody = 1 << 20;
inline constexpr std::string_view kDavNs = "DAV:";

struct XmlDocFree {
  void operator()(xmlDoc* doc) const { xmlFreeDoc(doc); }
};
using XmlDoc = std::unique_ptr<xmlDoc, XmlDocFree>;

// "body is not well-formed XML", the cause of a parse failure (answered 400).
const Error& ErrBadXml();

// The request body as a document; null when the body is empty. ErrBadXml (wrapped) for a body
// that is no well-formed XML or declares a DTD; the body reader's errors otherwise.
Result<XmlDoc> ReadXmlBody(web::Request& r);

// Whether node is an element of namespace ns named name.
bool IsElement(const xmlNode* node, std::string_view ns, std::string_view name);
// The first child element of node in DAV: named name; null when there is none.
const xmlNode* DavChild(const xmlNode* node, std::string_view name);
// The namespace URI of an element ("" for none) and its local name.
std::string_view NsOf(const xmlNode* node);
std::string_view NameOf(const xmlNode* node);

// The element as self-contained XML text: every namespace it uses is declared on it.
std::string SerializeElement(const xmlNode* node);
// The text of node and all below it.
std::string TextOf(const xmlNode* node);

// text with &, <, > and " escaped for element content and attribute values.
std::string Escape(std::string_view text);
// The same, appended to out.
void AppendEscaped(std::string& out, std::string_view text);

}  // namespace quenlow::dav
