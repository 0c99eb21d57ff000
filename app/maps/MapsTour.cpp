// The map screen's states for the screenshot tour: filled in below.
