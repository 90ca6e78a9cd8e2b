// Placeholder until the store benchmark lands.
int main() { return 0; }
