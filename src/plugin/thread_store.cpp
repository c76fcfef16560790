// Placeholder; built by a later change.
