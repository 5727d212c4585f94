/*
 * Formats CtlRows::Row lists either as TAB-separated text or as JSON lines. print picks the form,
 * and jsonValue or textValue renders each value. Both forms pass text through validUtf8 first.
 */
#include "tools/ctlrows.h"

#include "tools/output.h"

#include <QString>

#include <algorithm>

namespace {

// Round-trips the text through QString. Decoding replaces invalid sequences, and encoding again
// yields well-formed UTF-8.
std::string validUtf8(const std::string& text) {
    return QString::fromUtf8(text.data(), static_cast<qsizetype>(text.size()))
        .toUtf8()
        .toStdString();
}

// Numbers go out unquoted as their text. Every other type, strings included, is quoted and escaped
// by FilterOutput::jsonString.
std::string jsonValue(const OVVariant& value) {
    switch (value.type()) {
    case OVVariant::Type::Null:
        return "null";
    case OVVariant::Type::Boolean:
        return value.toBool() ? "true" : "false";
    case OVVariant::Type::Integer:
    case OVVariant::Type::Double:
        return value.toString();
    default:
        return FilterOutput::jsonString(validUtf8(value.toString()));
    }
}

std::string textValue(const OVVariant& value) {
    // Booleans print as yes/no here but as true/false in JSON. Replacing TAB, CR and LF keeps each
    // row on one line and each cell in its column.
    if (value.type() == OVVariant::Type::Boolean)
        return value.toBool() ? "yes" : "no";
    std::string text = validUtf8(value.toString());
    std::replace_if(
        text.begin(), text.end(), [](char c) { return c == '\t' || c == '\n' || c == '\r'; }, ' ');
    return text;
}

} // namespace

namespace CtlRows {

std::string jsonLine(const Row& row) {
    std::string line = "{";
    for (const auto& [key, value] : row) {
        // A size above 1 means a pair already follows the brace, e.g. {"id": 3, "enabled": true}.
        if (line.size() > 1)
            line += ", ";
        line += FilterOutput::jsonString(key) + ": " + jsonValue(value);
    }
    return line + "}\n";
}

void print(std::ostream& out, const std::vector<Row>& rows, bool json) {
    if (json) {
        for (const Row& row : rows)
            out << jsonLine(row);
        return;
    }
    // With no rows, text mode prints nothing, not even a header. The header takes its keys from
    // the first row only, so every row must hold the same keys in the same order to line up.
    if (rows.empty())
        return;
    std::string header;
    for (const auto& [key, value] : rows.front())
        header += (header.empty() ? "" : "\t") + key;
    out << header << '\n';
    for (const Row& row : rows) {
        std::string line;
        for (std::size_t i = 0; i < row.size(); ++i)
            line += (i == 0 ? "" : "\t") + textValue(row[i].second);
        out << line << '\n';
    }
}

} // namespace CtlRows
