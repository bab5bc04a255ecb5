namespace tavrio::testing {}
