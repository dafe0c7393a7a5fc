# Build-time values. The defaults are placeholders in the loopback range: the
# community fills in its real addresses here (or with -D at configure time).
set(CORVANE_SITE_ORIGIN "https://127.0.0.1" CACHE STRING
    "Community site origin: scheme and host, no trailing slash")
set(CORVANE_MASTER_SERVER "https://127.0.0.1" CACHE STRING
    "Origin of the game's public master-server list")
set(CORVANE_DRIVE_FOLDER_ORIGIN "https://127.0.0.1" CACHE STRING
    "Origin of the Google Drive public folder view")
set(CORVANE_DRIVE_DOWNLOAD_ORIGIN "https://127.0.0.1" CACHE STRING
    "Origin of the Google Drive file download")
set(CORVANE_SERVERS_JSON "${CMAKE_CURRENT_LIST_DIR}/servers.json" CACHE FILEPATH
    "The built-in server list")
# The placeholder is an all-zero key, which verifies no package. The community's
# real key is the whole public-key file in base64: `base64 -w0 minisign.pub`.
set(CORVANE_UPDATE_PUBKEY
    "dW50cnVzdGVkIGNvbW1lbnQ6IG1pbmlzaWduIHB1YmxpYyBrZXkgMDAwMDAwMDAwMDAwMDAwMApSV1FBQUFBQUFBQUFBQUFBQUFBQUFBQUFBQUFBQUFBQUFBQUFBQUFBQUFBQUFBQUFBQUFBQUFBQQo="
    CACHE STRING "Minisign public-key file, base64, that update packages must be signed with")
set(CORVANE_MODS_CATALOG_URL "https://mods.vintagestory.at/" CACHE STRING
    "The game's public mod catalogue, opened in the browser from the mods view")
# The optional mod's archive compiled into the program. The committed file is a
# placeholder made by scripts/make-optional-mod.py; put the real build here.
set(CORVANE_OPTIONAL_MOD_ZIP "${CMAKE_CURRENT_LIST_DIR}/../resources/CorvaneHitchLog.zip"
    CACHE FILEPATH "The optional mod's archive (CorvaneHitchLog.zip)")
# The ten parts of the site's own layout that the map window hides (the page
# loader, the home page's play dialog, the top navigation bar, the colour
# overlay, the language drop-down, the logo block, the navigation bar's menu,
# the top container, the footer spacer and the footer): one CSS selector list,
# following the site's markup. Placeholders until the site's names are filled in.
set(CORVANE_MAP_HIDDEN_SELECTORS
    "#page-loader, #play-dialog, .top-navbar, .color-overlay, .lang-dropdown, .logo-block, .navbar-menu, .top-container, .footer-spacer, footer"
    CACHE STRING "CSS selectors of the site's layout parts hidden in the map window")
