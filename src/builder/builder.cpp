// Anchor of the builder library (its pieces are in this folder).
