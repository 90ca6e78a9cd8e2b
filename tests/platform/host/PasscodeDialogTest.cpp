// The passcode prompt's dialog: its field hides what is typed and carries a label that names it, on
// screen and to screen readers.

#include "platform/host/desktop/DesktopDialogs.h"

#include <gtest/gtest.h>
#include <gtk/gtk.h>

#include <string>
#include <vector>

namespace qv::test {
namespace {

TEST(PasscodeDialog, TheFieldIsLabelled) {
  ASSERT_TRUE(gtk_init_check(nullptr, nullptr)) << "no display (the test runs under xvfb-run)";
  for (const int attempt : {1, 2}) {
    SCOPED_TRACE(attempt);
    AuthenticationRequest request;
    request.reason = "Read the portal password";
    request.attempt = attempt;
    request.attempts = 3;
    GtkWidget* field = nullptr;
    GtkWidget* dialog = desktop::makePasscodeDialog(nullptr, request, &field);
    ASSERT_NE(field, nullptr);
    ASSERT_TRUE(GTK_IS_ENTRY(field));
    EXPECT_FALSE(gtk_entry_get_visibility(GTK_ENTRY(field)));
    EXPECT_TRUE(gtk_widget_is_ancestor(field, dialog));

    // The label that names the field: in the dialog, its mnemonic going to the field.
    std::vector<std::string> labels;
    GList* mnemonicLabels = gtk_widget_list_mnemonic_labels(field);
    for (GList* item = mnemonicLabels; item; item = item->next) {
      GtkWidget* label = GTK_WIDGET(item->data);
      EXPECT_TRUE(gtk_widget_is_ancestor(label, dialog));
      labels.emplace_back(gtk_label_get_text(GTK_LABEL(label)));
    }
    g_list_free(mnemonicLabels);
    EXPECT_EQ(labels, std::vector<std::string>{"App passcode"});

    // What a screen reader is told: the field is labelled by it.
    AtkRelationSet* relations = atk_object_ref_relation_set(gtk_widget_get_accessible(field));
    AtkRelation* labelledBy = atk_relation_set_get_relation_by_type(relations, ATK_RELATION_LABELLED_BY);
    ASSERT_NE(labelledBy, nullptr);
    GPtrArray* targets = atk_relation_get_target(labelledBy);
    ASSERT_EQ(targets->len, 1u);
    EXPECT_STREQ(atk_object_get_name(ATK_OBJECT(g_ptr_array_index(targets, 0))), "App passcode");
    g_object_unref(relations);
    gtk_widget_destroy(dialog);
  }
}

}  // namespace
}  // namespace qv::test
