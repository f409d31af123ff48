/* Sees the table through the OBJECT library only. */
#include "graph.h"

int main(void) {
    printRows();
    return 0;
}
