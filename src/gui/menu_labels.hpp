#pragma once
// The menu items whose labels come from the text table, kept so that a
// language change can relabel them in place.

#include <gtk/gtk.h>

#include <vector>

#include "gtk_support/gobject_ref.hpp"
#include "text_table/text_table.hpp"

namespace gui {

enum class MenuItemKind { Normal, Submenu, Predefined };

struct LabelledItem {
    text_table::TextKey key;
    MenuItemKind kind = MenuItemKind::Normal;
    gtk_support::GRef<GtkMenuItem> item;
};

using LabelledItems = std::vector<LabelledItem>;

// Sets each item's label to its text in the current language, in list
// order. Main thread only.
void relabel(const LabelledItems& items);

}  // namespace gui
