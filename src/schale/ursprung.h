#pragma once
// The app's own origin, written once. Plain constants and no includes: the
// web-process extension is built from this header with nothing of the host.

namespace schale {

#define LORVO_SCHEMA "lorvo"
#define LORVO_URSPRUNG LORVO_SCHEMA "://localhost"

// The scheme of the app's pages.
inline constexpr char asset_schema[] = LORVO_SCHEMA;
// The origin of the app's pages, as requests carry it.
inline constexpr char asset_ursprung[] = LORVO_URSPRUNG;
// The prefix of every address of the app's own pages.
inline constexpr char eigene_seiten[] = LORVO_URSPRUNG "/";
// The same as a match pattern for injected scripts.
inline constexpr char eigene_seiten_muster[] = LORVO_URSPRUNG "/*";

// The scheme and origin of the page's commands.
inline constexpr char ipc_schema[] = "ipc";
inline constexpr char ipc_ursprung[] = "ipc://localhost";

#undef LORVO_URSPRUNG
#undef LORVO_SCHEMA

}  // namespace schale
