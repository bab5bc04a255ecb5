namespace tavrio {}
