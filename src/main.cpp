// The entry.
int main() { return 0; }
