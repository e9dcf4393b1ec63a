// A program without the reserved area.
int main() { return 0; }
