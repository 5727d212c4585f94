// Desktop layer: pop-up rows given as a table of tags and captions, the editors' usual way of
// listing stored codes; a row with tag 0 is a separator.
#pragma once

#include "desktop/boundcontrols.h"

#include <QCoreApplication>

#include <span>
#include <vector>

struct TaggedRow {
    int tag;
    const char* caption;
};

// Fills the pop-up with the rows; the value is then the chosen row's tag.
inline void setTaggedRows(OVPopupMenu& popup, std::span<const TaggedRow> rows) {
    QStringList captions;
    std::vector<OVVariant> tags;
    for (const TaggedRow& row : rows) {
        captions << (row.tag ? QCoreApplication::translate("OVPopupMenu", row.caption)
                             : QStringLiteral("-"));
        if (row.tag)
            tags.emplace_back(row.tag);
        else
            tags.emplace_back();
    }
    popup.setValues(captions);
    popup.setRowTags(std::move(tags));
}
