// Every fixed text of the touch screen in its two languages, by text id, and
// the language functions: screens never keep their own copies, they register
// a listener that sets their labels from the table again on a change.
#pragma once

// Row 0 holds the Chinese texts, row 1 the English ones.
constexpr int UI_LANGUAGE_CHINESE = 0;
constexpr int UI_LANGUAGE_ENGLISH = 1;
// Ids 0 to 235 carry a text in both languages; the rest are null.
constexpr int UI_TEXT_IDS = 300;
constexpr int UI_TEXTS_USED = 236;
// Listeners beyond this many are refused.
constexpr int UI_LANGUAGE_LISTENERS_MAX = 199;

extern const char* const (&ui_text_table)[2][UI_TEXT_IDS];
// The current language (UI thread only); English until the start-up sets it.
extern int ui_language;

// The text of `id` in the current language (null for an unused id).
const char* ui_text(int id);

using UiLanguageListener = void (*)(int);
// 0, or -1 (nothing stored) for a null listener or when the table is full.
int ui_language_listen(UiLanguageListener listener);
int ui_language_listener_count();
// Forgets every listener: the runtime calls it before it builds the screens.
void ui_language_listeners_reset();
// The start-up's choice (above 1 is Chinese): runs the listeners and redraws
// the main screen, without telling the host.
void ui_language_set(int language);
// The user's change: `ui_language` holds the new index already. Runs the
// listeners, has the host keep the choice ("M8804 S<n>", "M8800") and
// redraws the main screen.
void ui_language_change(int unused);
