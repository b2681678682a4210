// The report's page as a document tree: read as strict XML (the page as
// written) or as HTML (the DOM the browser built), then searched by XPath.
#pragma once

#include <gtest/gtest.h>
#include <libxml/HTMLparser.h>
#include <libxml/parser.h>
#include <libxml/xpath.h>

#include <memory>
#include <string>
#include <vector>

namespace report_test {

struct Document {
  std::shared_ptr<xmlDoc> doc;
  std::string error;  // why the text is not a document; empty when it is
  explicit operator bool() const { return doc != nullptr; }
};

// Strict XML: any error (an unclosed tag, an unquoted attribute, an
// undefined entity) makes it no document.
inline Document ParseXml(const std::string &text) {
  Document d;
  xmlResetLastError();
  xmlDocPtr doc = xmlReadMemory(text.data(), static_cast<int>(text.size()), "report.html", "UTF-8",
                                XML_PARSE_NONET | XML_PARSE_NOBLANKS);
  if (doc == nullptr) {
    const xmlError *e = xmlGetLastError();
    d.error = e && e->message ? "line " + std::to_string(e->line) + ": " + e->message : "?";
    return d;
  }
  d.doc.reset(doc, xmlFreeDoc);
  return d;
}

// The HTML a browser serialised from its DOM.
inline Document ParseHtml(const std::string &text) {
  Document d;
  htmlDocPtr doc = htmlReadMemory(text.data(), static_cast<int>(text.size()), "dom.html", "UTF-8",
                                  HTML_PARSE_NONET | HTML_PARSE_NOERROR | HTML_PARSE_NOWARNING);
  if (doc == nullptr) {
    d.error = "not HTML";
    return d;
  }
  d.doc.reset(doc, xmlFreeDoc);
  return d;
}

// Element names are matched by local name, so one expression serves the
// namespaced XML and the browser's HTML: E("g") is *[local-name()='g'].
inline std::string E(const std::string &name) {
  return "*[local-name()='" + name + "']";
}
// `[contains(concat(' ', @class, ' '), ' NAME ')]`
inline std::string Class(const std::string &name) {
  return "[contains(concat(' ', normalize-space(@class), ' '), ' " + name + " ')]";
}

inline std::vector<xmlNodePtr> Select(const Document &d, const std::string &xpath,
                                      xmlNodePtr context = nullptr) {
  std::vector<xmlNodePtr> nodes;
  std::unique_ptr<xmlXPathContext, void (*)(xmlXPathContextPtr)> ctx(
      xmlXPathNewContext(d.doc.get()), xmlXPathFreeContext);
  if (context != nullptr) {
    ctx->node = context;
  }
  std::unique_ptr<xmlXPathObject, void (*)(xmlXPathObjectPtr)> result(
      xmlXPathEvalExpression(reinterpret_cast<const xmlChar *>(xpath.c_str()), ctx.get()),
      xmlXPathFreeObject);
  if (result == nullptr) {
    ADD_FAILURE() << "bad XPath " << xpath;
    return nodes;
  }
  if (result->nodesetval != nullptr) {
    for (int i = 0; i < result->nodesetval->nodeNr; ++i) {
      nodes.push_back(result->nodesetval->nodeTab[i]);
    }
  }
  return nodes;
}

inline std::string Text(xmlNodePtr node) {
  xmlChar *content = xmlNodeGetContent(node);
  std::string text = content ? reinterpret_cast<const char *>(content) : "";
  xmlFree(content);
  return text;
}

inline std::string AttrOf(xmlNodePtr node, const char *name) {
  xmlChar *value = xmlGetProp(node, reinterpret_cast<const xmlChar *>(name));
  std::string text = value ? reinterpret_cast<const char *>(value) : "";
  xmlFree(value);
  return text;
}

// The XPath string literal of `text` (no quotes of both kinds in our names).
inline std::string Literal(const std::string &text) {
  return text.find('\'') == std::string::npos ? "'" + text + "'" : "\"" + text + "\"";
}

}  // namespace report_test
