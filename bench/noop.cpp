// A program that does nothing: linked statically, the floor of starting a process; linked with
// shared libraries, what loading them costs.
int main() {
  return 0;
}
