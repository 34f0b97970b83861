#pragma once
// The refusal of a file command from a page whose folder was switched. The
// page's seam refuses with it too: the asset map fills it into the page.

namespace ordner {

inline constexpr char const* text_gewechselt =
    "gewechselt: Ein anderer Lorvo-Ordner ist jetzt offen — diese Seite muss neu laden.";

}  // namespace ordner
