#pragma once
// A small XML reader for the answers of outside services (reverse geocoders) and saved answer
// files. It is deliberately simple and keeps the behaviour those callers were written against:
// elements, attributes, the text before an element's first child, processing instructions as
// childless nodes, four character entities. It does not validate: the first end tag met inside
// an element closes it, comments and CDATA are not understood, text after a child is dropped.

#include <QByteArray>
#include <QByteArrayView>
#include <QMap>
#include <QString>

#include <exception>
#include <memory>
#include <string>
#include <string_view>
#include <unordered_map>
#include <vector>

class CQelFile;

// Structural error of the input. m_strContext is the input where the error was found (its
// first line when that is longer than 9 characters, else at most 100 characters).
class CXmlException : public std::exception
{
public:
    CXmlException(QString context, QString message, QString tag);
    const char* what() const noexcept override { return m_what.c_str(); }

    QString m_strContext;
    QString m_strMessage;
    QString m_strTag;

private:
    std::string m_what;
};

class CXmlInput;

class CXmlNode
{
public:
    explicit CXmlNode(CXmlNode* pParent = nullptr) : m_pParent(pParent) {}
    CXmlNode(const CXmlNode&) = delete;
    CXmlNode& operator=(const CXmlNode&) = delete;

    // The first element of that name (letter case ignored): the direct children first, then,
    // when recursive, the subtree of each child in order. Null when there is none.
    CXmlNode* FindChild(const QString& name, bool bRecursive) const;

    // Fills name and attributes from the text of a start tag; false when the tag closes itself
    // after its attributes ("a b='c' /").
    bool ParseAttributes(const QByteArray& tag, bool bUtf8) { return ParseAttributes(QByteArrayView(tag), bUtf8, nullptr); }
    // The same; names of elements and attributes are decoded once per input when it is given.
    bool ParseAttributes(QByteArrayView tag, bool bUtf8, CXmlInput* pInput);
    // Reads the text and the children from pos (just after the start tag) up to the end tag.
    // True when an end tag was reached; next is then the position after it.
    bool ParseChilds(CXmlInput& input, qsizetype pos, qsizetype& next, bool bUtf8);

    CXmlNode* m_pParent;  // not owned; null for the elements directly under the document
    QString m_strName;
    QMap<QString, QString> m_attributes;  // light per node: answers hold many small elements
    QString m_strText;
    std::vector<std::unique_ptr<CXmlNode>> m_childs;
};

// The bytes being parsed, with what the parse needs to stay linear on large input (an index
// of the end tags) and the current nesting depth. The bytes must outlive nothing: they are
// copied in.
class CXmlInput
{
public:
    static constexpr int kMaxDepth = 256;
    static constexpr qsizetype kMaxSize = 32 * 1024 * 1024;

    explicit CXmlInput(QByteArray data);

    const QByteArray& Data() const { return m_data; }
    qsizetype Size() const { return m_data.size(); }
    // Whether "<", blanks, "/", blanks, name, blanks, ">" occurs at or after pos.
    bool HasEndTagFrom(QByteArrayView name, qsizetype pos) const;
    // The exception context for the input at pos.
    QString ContextAt(qsizetype pos, bool bUtf8) const;
    // The decoded text of a name; answers repeat a few names many times, and the decoded
    // strings are shared instead of decoded again.
    QString DecodeName(QByteArrayView raw, bool bUtf8);

    int m_nDepth = 0;

private:
    static std::string_view View(QByteArrayView v) { return std::string_view(v.data(), size_t(v.size())); }

    QByteArray m_data;  // never changed: the keys below point into it
    std::unordered_map<std::string_view, qsizetype> m_lastEndTag;  // name -> position of its last end tag
    std::unordered_map<std::string_view, QString> m_names[2];      // by bUtf8
};

// Reads the next element at or after pos with its subtree; null when no further tag exists.
// next receives the position after the element. Throws CXmlException.
std::unique_ptr<CXmlNode> ParseXmlElement(CXmlInput& input, qsizetype pos, CXmlNode* pParent,
                                          qsizetype& next, bool bUtf8);

// Reads the file from its current position to its end and returns a nameless root whose
// children are the top-level elements (processing instructions included). Null, with a log
// line, when the file cannot be read whole or is larger than CXmlInput::kMaxSize. With bUtf8
// the input is UTF-8, else Windows-1251. Throws CXmlException for malformed input.
std::unique_ptr<CXmlNode> ParseXmlFile(CQelFile& file, bool bUtf8);
