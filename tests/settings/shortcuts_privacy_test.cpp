// The Shortcuts and Privacy tabs: every control writes through its owner (hot-key manager, double-tap
// detector, capture engine), which stores it in the real settings file.

#include <QComboBox>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QTest>
#include <QToolButton>

#include <fstream>

#include "SettingsFixture.h"
#include "privacy/PrivacyFilter.h"
#include "recall/SearchableIndex.h"
#include "settings/ApplicationPicker.h"
#include "settings/FormWidgets.h"

namespace tavorin::testing {
namespace {

using settings::SettingsTab;
using settings::SwitchButton;

class TabFixture : public SettingsFixture {
  protected:
    void open(SettingsTab tab) {
        controller->show(tab);
        settle();
    }
    void click(const QString& name) {
        auto* widget = find<QWidget>(name);
        ASSERT_NE(widget, nullptr) << name.toStdString();
        QTest::mouseClick(widget, Qt::LeftButton);
    }
    // The filter as the settings file holds it now.
    privacy::PrivacyFilter storedFilter() const { return privacy::PrivacyFilter(*store); }
};

class ShortcutsTab : public TabFixture {};

TEST_F(ShortcutsTab, ThePickerOffersTheLinuxChordsAndRegistersTheChosenOne) {
    makeWindow();
    open(SettingsTab::shortcuts);
    auto* picker = find<QComboBox>("shortcutPicker");
    QStringList items;
    for (int i = 0; i < picker->count(); ++i) items << picker->itemText(i);
    EXPECT_EQ(items, QStringList({"Ctrl+Space", "Super+Shift+Space", "Alt+Space", "Off"}));
    EXPECT_EQ(picker->currentText(), "Ctrl+Space");
    ASSERT_EQ(hotKeyLog->registered.size(), 1u);

    // Chosen as a person does: open the list, move to the item, confirm.
    picker->setFocus();
    QTest::keyClick(picker, Qt::Key_End);  // activates "Off"
    EXPECT_EQ(hotKeys->currentPreset(), shell::ShortcutPreset::off);
    EXPECT_EQ(store->getString("com.tavorin.mac.hotkeyPreset"), "off");
    EXPECT_TRUE(hotKeyLog->registered.empty());
    // The double tap is untouched by the hot key.
    EXPECT_TRUE(doubleTap->isEnabled());

    QTest::keyClick(picker, Qt::Key_Up);  // "Alt+Space"
    EXPECT_EQ(hotKeys->currentPreset(), shell::ShortcutPreset::optionSpace);
    EXPECT_EQ(store->getString("com.tavorin.mac.hotkeyPreset"), "optionSpace");
    ASSERT_EQ(hotKeyLog->registered.size(), 1u);
    EXPECT_EQ(hotKeyLog->registered.front(), *shell::x11Binding(shell::ShortcutPreset::optionSpace));

    auto* note = find<QLabel>("hotKeyRefusedNote");
    EXPECT_TRUE(note->isHidden());

    // A chord the desktop refuses stays chosen and stored, and the tab says it is taken, beside it.
    hotKeyLog->refused.push_back(*shell::x11Binding(shell::ShortcutPreset::commandShiftSpace));
    QTest::keyClick(picker, Qt::Key_Up);
    EXPECT_EQ(picker->currentText(), "Super+Shift+Space (taken)");
    EXPECT_EQ(store->getString("com.tavorin.mac.hotkeyPreset"), "commandShiftSpace");
    EXPECT_TRUE(hotKeyLog->registered.empty());
    EXPECT_FALSE(note->isHidden());
    EXPECT_TRUE(note->text().startsWith("Super+Shift+Space is used by another program")) << note->text().toStdString();
    EXPECT_EQ(picker->itemText(0), "Ctrl+Space") << "the others are offered as they are";

    // A change made elsewhere shows at once, and a chord we hold needs no note.
    hotKeys->setPreset(shell::ShortcutPreset::controlSpace);
    EXPECT_EQ(picker->currentText(), "Ctrl+Space");
    EXPECT_EQ(picker->itemText(1), "Super+Shift+Space");
    EXPECT_TRUE(note->isHidden());
}

TEST_F(ShortcutsTab, OnWaylandTheDoubleTapIsNotOfferedAndBothTabsSayWhatTheDesktopCannotDo) {
    struct Case {
        bool wayland;
        bool doubleTapShown;
    };
    for (const Case c : {Case{false, true}, Case{true, false}}) {
        SCOPED_TRACE(c.wayland ? "Wayland session" : "X11 session");
        adjustServices = [&](settings::SettingsServices& services) { services.waylandSession = c.wayland; };
        makeWindow();
        open(SettingsTab::shortcuts);
        EXPECT_EQ(find<SwitchButton>("doubleTapSwitch")->isVisible(), c.doubleTapShown);
        auto* keyNote = find<QLabel>("waylandShortcutNote");
        ASSERT_EQ(keyNote != nullptr, c.wayland);
        if (keyNote) {
            EXPECT_TRUE(keyNote->isVisible());
            EXPECT_TRUE(keyNote->text().contains("\u201Ctavorin --toggle-timeline\u201D")) << keyNote->text().toStdString();
        }
        open(SettingsTab::privacy);
        auto* privacyNote = find<QLabel>("waylandPrivacyNote");
        ASSERT_EQ(privacyNote != nullptr, c.wayland);
        if (privacyNote) {
            EXPECT_TRUE(privacyNote->isVisible());
            EXPECT_TRUE(privacyNote->text().contains("Never Capture cannot apply"));
        }
        controller.reset();
    }
}

TEST_F(ShortcutsTab, TheDoubleTapAndSearchSwitchesWriteThroughTheirOwners) {
    makeWindow();
    open(SettingsTab::shortcuts);
    auto* label = find<QLabel>("clearDesktopSearchLabel");
    EXPECT_EQ(label->text(), "Clear desktop search history");
    click("doubleTapSwitch");
    EXPECT_FALSE(doubleTap->isEnabled());
    EXPECT_EQ(store->getBool("com.tavorin.mac.doubleTapOptionEnabled"), false);
    EXPECT_FALSE(find<SwitchButton>("doubleTapSwitch")->isChecked());

    click("desktopSearchSwitch");
    EXPECT_FALSE(engine->isDesktopSearchIndexingEnabled());
    EXPECT_EQ(store->getBool("com.tavorin.mac.spotlightIndexingEnabled"), false);
    // The text switch stays usable while indexing is off, and its value is kept.
    auto* fullText = find<SwitchButton>("fullTextSwitch");
    EXPECT_TRUE(fullText->isEnabled());
    click("fullTextSwitch");
    EXPECT_TRUE(engine->isDesktopSearchFullTextEnabled());
    EXPECT_EQ(store->getBool("com.tavorin.mac.spotlightFullTextEnabled"), true);
    // Switching indexing off shows no confirmation.
    EXPECT_EQ(label->text(), "Clear desktop search history");
}

TEST_F(ShortcutsTab, ClearingConfirmsOnlyOnceTheItemsAreGoneAndForTwoSeconds) {
    auto index = recall::SearchableIndex::open(sandbox.vaultDirectory(), keys.keyData());
    ASSERT_NE(index, nullptr);
    auto desktopSearch = std::make_shared<recall::DesktopSearchIndexer>(index);
    makeWindow(desktopSearch);
    open(SettingsTab::shortcuts);
    const auto record = database->insertFrame(textFrame(1'700'000'000, "Editor", "plan.txt", "quarterly plan"));
    desktopSearch->indexFrame(record, true, false).get();
    ASSERT_EQ(index->count(), 1u);

    auto* label = find<QLabel>("clearDesktopSearchLabel");
    click("clearDesktopSearchButton");
    // The purge runs off the main thread; the label waits for it.
    EXPECT_EQ(label->text(), "Clear desktop search history");
    ASSERT_TRUE(scheduler->waitUntil([&] { return view().desktopSearchClearedNotice(); }));
    QCoreApplication::processEvents();
    EXPECT_EQ(label->text(), "Desktop search history cleared");
    EXPECT_EQ(index->count(), 0u);
    // Indexing stays on.
    EXPECT_TRUE(engine->isDesktopSearchIndexingEnabled());

    ASSERT_EQ(delayed.size(), 1u);
    EXPECT_EQ(delayed.front().delay, std::chrono::milliseconds(2000));
    runDelayed();
    EXPECT_EQ(label->text(), "Clear desktop search history");
}

class PrivacyTab : public TabFixture {
  protected:
    // Rows of the "Never Capture" section whose names start with `prefix`.
    QStringList rowsNamed(const QString& prefix) {
        QStringList names;
        for (QWidget* w : controller->window()->findChildren<QWidget*>()) {
            if (w->objectName().startsWith(prefix) && w->isVisibleTo(controller->window())) names << w->objectName();
        }
        names.sort();
        return names;
    }
    void typeDomain(const QString& text, bool pressReturn) {
        auto* field = find<QLineEdit>("domainField");
        field->setFocus();
        field->clear();
        QTest::keyClicks(field, text);
        if (pressReturn) QTest::keyClick(field, Qt::Key_Return);
    }
};

TEST_F(PrivacyTab, AnEmptyFilterShowsTheBuiltInRowsAndTheControls) {
    makeWindow();
    open(SettingsTab::privacy);
    QStringList labels;
    for (QLabel* label : find<QWidget>("neverCaptureSection")->findChildren<QLabel*>()) labels << label->text();
    EXPECT_TRUE(labels.contains("1Password & password managers"));
    EXPECT_TRUE(labels.contains("Keyrings, authenticators & system settings"));
    EXPECT_TRUE(labels.contains("Private Browsing windows"));
    EXPECT_EQ(find<QPushButton>("addAppButton")->text().replace("&&", "&"), QString::fromUtf8("Add App\u2026"));
    EXPECT_TRUE(find<SwitchButton>("bankingSwitch")->isChecked());
    EXPECT_TRUE(find<SwitchButton>("maskingSwitch")->isChecked());
    EXPECT_EQ(find<QLineEdit>("domainField")->placeholderText(), "Ignore website (e.g. bank.com)");
    EXPECT_FALSE(find<QPushButton>("addDomainButton")->isEnabled());
    EXPECT_TRUE(rowsNamed("excludedApp:").isEmpty());
    EXPECT_TRUE(rowsNamed("ignoredSite:").isEmpty());
}

TEST_F(PrivacyTab, WebsitesAreStoredAsLowerCaseHostsAndTheFieldClears) {
    makeWindow();
    open(SettingsTab::privacy);
    struct Case {
        const char* typed;
        bool viaReturn;
        std::vector<std::string> stored;  // afterwards
        const char* fieldAfter;
    };
    const Case cases[] = {
        {"  Bank.COM  ", true, {"bank.com"}, ""},
        {"bank.com", false, {"bank.com"}, ""},  // a duplicate still clears the field
        {"https://Login.Bank.example/sign-in?next=%2F", true, {"bank.com", "login.bank.example"}, ""},
        {"   ", true, {"bank.com", "login.bank.example"}, "   "},  // blank: nothing, the spaces stay
    };
    for (const Case& c : cases) {
        typeDomain(c.typed, c.viaReturn);
        if (!c.viaReturn) click("addDomainButton");
        EXPECT_EQ(engine->privacyFilter().userExcludedDomainPatterns, c.stored) << c.typed;
        EXPECT_EQ(storedFilter().userExcludedDomainPatterns, c.stored) << c.typed;
        EXPECT_EQ(find<QLineEdit>("domainField")->text(), c.fieldAfter) << c.typed;
    }
    EXPECT_FALSE(find<QPushButton>("addDomainButton")->isEnabled());
    EXPECT_EQ(rowsNamed("ignoredSite:"), QStringList({"ignoredSite:bank.com", "ignoredSite:login.bank.example"}));

    // The remove button removes every entry equal to the row's ignoring case.
    auto* row = find<QWidget>("ignoredSite:bank.com");
    QTest::mouseClick(row->findChild<QToolButton*>(), Qt::LeftButton);
    EXPECT_EQ(storedFilter().userExcludedDomainPatterns, std::vector<std::string>{"login.bank.example"});
    EXPECT_EQ(rowsNamed("ignoredSite:"), QStringList({"ignoredSite:login.bank.example"}));
}

TEST_F(PrivacyTab, ApplicationsArePickedListedByTheirNamesAndRemoved) {
    const auto applications = sandbox.root() / "data" / "applications";
    std::filesystem::create_directories(applications);
    std::ofstream(applications / "org.keepassxc.KeePassXC.desktop")
        << "[Desktop Entry]\nType=Application\nName=KeePassXC\nExec=keepassxc\n";
    makeWindow();
    open(SettingsTab::privacy);

    pickerAnswer = "org.keepassxc.KeePassXC";
    click("addAppButton");
    EXPECT_EQ(pickerRuns, 1);
    EXPECT_EQ(storedFilter().userExcludedAppPatterns, std::vector<std::string>{"org.keepassxc.KeePassXC"});
    auto* row = find<QWidget>("excludedApp:org.keepassxc.KeePassXC");
    ASSERT_NE(row, nullptr);
    QStringList texts;
    for (QLabel* label : row->findChildren<QLabel*>()) texts << label->text();
    EXPECT_TRUE(texts.contains("KeePassXC"));

    // The same application under another letter case, a cancelled picker: nothing changes.
    pickerAnswer = "ORG.KEEPASSXC.keepassxc";
    click("addAppButton");
    pickerAnswer.reset();
    click("addAppButton");
    EXPECT_EQ(storedFilter().userExcludedAppPatterns, std::vector<std::string>{"org.keepassxc.KeePassXC"});

    // An id no installed application has is listed under the id itself.
    pickerAnswer = "com.example.Gone";
    click("addAppButton");
    row = find<QWidget>("excludedApp:com.example.Gone");
    ASSERT_NE(row, nullptr);
    texts.clear();
    for (QLabel* label : row->findChildren<QLabel*>()) texts << label->text();
    EXPECT_TRUE(texts.contains("com.example.Gone"));

    QTest::mouseClick(find<QWidget>("excludedApp:org.keepassxc.KeePassXC")->findChild<QToolButton*>(), Qt::LeftButton);
    EXPECT_EQ(storedFilter().userExcludedAppPatterns, std::vector<std::string>{"com.example.Gone"});
    EXPECT_EQ(rowsNamed("excludedApp:"), QStringList({"excludedApp:com.example.Gone"}));
}

TEST_F(PrivacyTab, EachSwitchStoresTheWholeFilter) {
    makeWindow();
    open(SettingsTab::privacy);
    click("bankingSwitch");
    EXPECT_FALSE(engine->privacyFilter().isBankingURLFirewallEnabled);
    for (const char* key : {"com.tavorin.mac.userExcludedBundlePatterns", "com.tavorin.mac.userExcludedDomainPatterns",
                            "com.tavorin.mac.bankingURLFirewallEnabled", "com.tavorin.mac.onFrameSecretMaskingEnabled"})
        EXPECT_TRUE(store->contains(key)) << key;
    click("maskingSwitch");
    EXPECT_EQ(store->getBool("com.tavorin.mac.onFrameSecretMaskingEnabled"), false);
    EXPECT_FALSE(find<SwitchButton>("maskingSwitch")->isChecked());
    // A filter changed elsewhere shows at once.
    engine->modifyPrivacyFilter([](privacy::PrivacyFilter& f) { f.isBankingURLFirewallEnabled = true; });
    EXPECT_TRUE(find<SwitchButton>("bankingSwitch")->isChecked());
}


// The picker on its own: narrowing the list by typing, then choosing with the arrow keys without leaving
// the filter field, as in any launcher.
TEST(ApplicationPicker, TheArrowKeysInTheFilterFieldMoveThroughTheMatchesAndReturnTakesTheOneChosen) {
    std::vector<ui::DesktopEntry> entries;
    for (const auto& [id, name] : std::vector<std::pair<std::string, std::string>>{
             {"debian-uxterm", "UXTerm"}, {"debian-xterm", "XTerm"}, {"vim", "Vim"}, {"org.gnome.Terminal", "Terminal"}}) {
        ui::DesktopEntry entry;
        entry.id = id;
        entry.name = name;
        entries.push_back(entry);
    }
    struct Case {
        const char* typed;
        std::vector<Qt::Key> keys;
        std::string chosen;
    };
    const std::vector<Case> cases = {
        {"xterm", {}, "debian-uxterm"},                              // the first match is taken as it stands
        {"xterm", {Qt::Key_Down}, "debian-xterm"},                   // Down: the next match
        {"xterm", {Qt::Key_Down, Qt::Key_Down}, "debian-xterm"},     // and no further than the last
        {"xterm", {Qt::Key_Down, Qt::Key_Up}, "debian-uxterm"},      // Up: back
        {"term", {Qt::Key_PageDown}, "debian-xterm"},                // Page Down: the last of a short list
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(std::string(c.typed) + " + " + std::to_string(c.keys.size()) + " keys");
        settings::ApplicationPickerDialog dialog(entries);
        dialog.show();
        auto* filter = dialog.findChild<QLineEdit*>("applicationFilter");
        ASSERT_NE(filter, nullptr);
        QTest::keyClicks(filter, QString::fromLatin1(c.typed));
        for (Qt::Key key : c.keys) QTest::keyClick(filter, key);
        QTest::keyClick(filter, Qt::Key_Return);
        EXPECT_EQ(dialog.result(), QDialog::Accepted);
        EXPECT_EQ(dialog.chosenID(), std::optional<std::string>(c.chosen));
    }
}

}  // namespace
}  // namespace tavorin::testing
