/* What the two libraries give the programs. */
void printRows(void);
unsigned long totalSize(void);
