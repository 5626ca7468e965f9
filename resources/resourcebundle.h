#pragma once

// The program's resource bundle (":/setupdeck/Resources/": ui.css and the images).
// Linking a caller of initResourceBundle also links the bundle's own static registration,
// so the bundle is there before main runs; the call itself is harmless when repeated.
void initResourceBundle();
void cleanupResourceBundle();
