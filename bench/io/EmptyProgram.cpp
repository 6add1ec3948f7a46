// The floor of every start-up: a C++ program that only returns.
int main()
{
    return 0;
}
