/*
 * Reads a request body into a libxml2 tree, looks up elements in it and turns parts of it back
 * into text. ReadXmlBody yields the owning XmlDoc; DavChild, IsElement, NsOf and NameOf then walk
 * raw nodes that belong to it. The views they return point into that tree, so the document must
 * outlive them, whereas SerializeElement and TextOf return copies.
 */
#include "backend/dav/xml.h"

#include <libxml/parser.h>
#include <libxml/xmlsave.h>

#include "platform/web/body.h"

namespace quenlow::dav {

const Error& ErrBadXml() {
  static const Error err = Error::New("body is not well-formed XML");
  return err;
}

namespace {

// libxml2 would print its messages on standard error; the reply says what went wrong.
void quiet(void*, const char*, ...) {}

std::string_view view(const xmlChar* s) {
  return s ? std::string_view(reinterpret_cast<const char*>(s)) : std::string_view();
}

}  // namespace

Result<XmlDoc> ReadXmlBody(web::Request& r) {
  if (!r.body) return XmlDoc();
  Result<std::string> body = web::ReadBody(r, kMaxXmlBody);
  if (!body.ok()) return body.error();
  // A body of blanks alone counts as empty: the result is a null document without an error, which
  // callers must tell apart from a parsed one.
  if (body->find_first_not_of(" \t\r\n") == std::string::npos) return XmlDoc();
  xmlParserCtxtPtr ctx = xmlNewParserCtxt();
  if (ctx == nullptr) return Error::New("cannot make an XML parser");
  xmlSetGenericErrorFunc(nullptr, quiet);
  ctx->sax->warning = nullptr;
  ctx->sax->error = nullptr;
  const int options = XML_PARSE_NONET | XML_PARSE_NOWARNING | XML_PARSE_NOERROR;
  XmlDoc doc(xmlCtxtReadMemory(ctx, body->data(), static_cast<int>(body->size()), "body.xml",
                               nullptr, options));
  // Both flags are read before the context is freed. Namespace errors, such as an undeclared
  // prefix, are tracked apart from well-formedness, so each flag needs its own test.
  const bool wellFormed = ctx->wellFormed && ctx->nsWellFormed;
  xmlFreeParserCtxt(ctx);
  if (!doc || !wellFormed || xmlDocGetRootElement(doc.get()) == nullptr) {
    return Wrapf("%w", ErrBadXml());
  }
  // A DTD could declare entities; requests have no use for one.
  if (doc->intSubset != nullptr || doc->extSubset != nullptr) {
    return Wrapf("%w: a DTD is not accepted", ErrBadXml());
  }
  return doc;
}

std::string_view NsOf(const xmlNode* node) {
  return node && node->ns ? view(node->ns->href) : std::string_view();
}

std::string_view NameOf(const xmlNode* node) { return node ? view(node->name) : ""; }

bool IsElement(const xmlNode* node, std::string_view ns, std::string_view name) {
  return node && node->type == XML_ELEMENT_NODE && NsOf(node) == ns && NameOf(node) == name;
}

const xmlNode* DavChild(const xmlNode* node, std::string_view name) {
  if (!node) return nullptr;
  // Only direct children are searched; text between the elements, such as line breaks, is passed
  // over by IsElement's type test.
  for (const xmlNode* c = node->children; c; c = c->next) {
    if (IsElement(c, kDavNs, name)) return c;
  }
  return nullptr;
}

std::string SerializeElement(const xmlNode* node) {
  // A copy in a document of its own declares on its root every namespace it uses.
  XmlDoc doc(xmlNewDoc(BAD_CAST "1.0"));
  // The last argument, 1, copies attributes and descendants along with the node.
  xmlNode* copy = xmlDocCopyNode(const_cast<xmlNode*>(node), doc.get(), 1);
  if (copy == nullptr) return {};
  xmlDocSetRootElement(doc.get(), copy);
  xmlReconciliateNs(doc.get(), copy);
  xmlBufferPtr buf = xmlBufferCreate();
  // Level 0 and format 0 add no indentation, so the element's own white space is kept as it was.
  xmlNodeDump(buf, doc.get(), copy, 0, 0);
  std::string out(reinterpret_cast<const char*>(xmlBufferContent(buf)),
                  static_cast<size_t>(xmlBufferLength(buf)));
  xmlBufferFree(buf);
  return out;
}

std::string TextOf(const xmlNode* node) {
  // libxml2 allocates this string, so it is copied and then released with xmlFree; null becomes
  // "".
  xmlChar* text = xmlNodeGetContent(node);
  std::string out(view(text));
  xmlFree(text);
  return out;
}

std::string Escape(std::string_view text) {
  std::string out;
  out.reserve(text.size());
  AppendEscaped(out, text);
  return out;
}

// Unescaped runs are appended whole. For "a<b&c" the pieces are "a", "&lt;", "b", "&amp;", and the
// last append adds the tail "c".
void AppendEscaped(std::string& out, std::string_view text) {
  size_t plain = 0;  // the start of the run not yet appended
  for (size_t i = 0; i < text.size(); ++i) {
    std::string_view entity;
    switch (text[i]) {
      case '&': entity = "&amp;"; break;
      case '<': entity = "&lt;"; break;
      case '>': entity = "&gt;"; break;
      case '"': entity = "&quot;"; break;
      default: continue;
    }
    out.append(text.substr(plain, i - plain));
    out += entity;
    plain = i + 1;
  }
  out.append(text.substr(plain));
}

}  // namespace quenlow::dav
